/*
 * Pins down how a pending cloud voice job is identified, stored, resumed and retried. The JSON
 * texts near the top are shared fixtures: the settings and result objects are checked alone, then
 * spliced into a full job document. Decoding and construction follow different rules, since a
 * decoded job keeps its numbers as stored while one built through make has them clamped. The
 * planner and back-off tests are tables, where a row gives the inputs and the exact outcome
 * expected.
 */
#include "core/storage/PendingCloudVoiceJob.hpp"
#include "base/Json.hpp"
#include "core/storage/CloudVoiceRetryPolicy.hpp"
#include "core/storage/PendingCloudVoiceRecoveryPlanner.hpp"

#include "base/Crypto.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;
namespace Action = PendingCloudVoiceRecoveryAction;

// The hashed text is a version tag, a kind, a provider and a subject, with NUL bytes between them
// so that neighbouring fields cannot run together. Changing any part of that layout changes the
// ids and so breaks the match with ids already stored.
TEST(CloudVoiceOwnerScopeTest, IdsHashTheIdentityUnderTheirOwnNamespace) {
    const auto id = [](std::optional<std::string> provider, std::string subject) {
        return CloudVoiceOwnerScope::authenticated(provider, subject).id();
    };
    // The literal contains NUL bytes, so its length is passed by hand; without it the string would
    // end after the version tag. Here 26 + 1 + 13 + 1 + 7 + 1 + 6 gives 55, to be recounted if a
    // field changes.
    EXPECT_EQ(id(std::nullopt, "user:1"),
              crypto::sha256Hex(std::string("murla.cloud-voice-owner.v1\0authenticated\0unknown\0"
                                            "user:1",
                                            55)));
    EXPECT_EQ(id(std::nullopt, "user:1"), id("unknown", "user:1"));
    // The provider is trimmed and lowercased before hashing, so spelling variants of one provider
    // share an id.
    EXPECT_EQ(id("  Clerk\n", "user:1"), id("clerk", "user:1"));
    // A blank provider does not fall back to unknown as an absent one does. The subject, checked
    // next, keeps its case.
    EXPECT_NE(id("   ", "user:1"), id(std::nullopt, "user:1"));
    EXPECT_NE(id("clerk", "user:1"), id("clerk", "User:1"));

    const auto development = CloudVoiceOwnerScope::development("dev-user").id();
    EXPECT_EQ(development, crypto::sha256Hex(std::string(
                               "murla.cloud-voice-owner.v1\0development\0dev\0dev-user", 51)));
    // The kind is part of the hash, which keeps a development user apart from an authenticated one
    // with the same provider and subject text.
    EXPECT_NE(development, id("dev", "dev-user"));
    for (const auto& made : {development, id("clerk", "a")}) {
        EXPECT_EQ(made.size(), 64u);
        EXPECT_EQ(made.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
}

// Holds the required and the optional keys of the settings contract below, so the two lists have
// to change together.
constexpr const char* kSettings =
    R"({"postProcessingMode":"native","transcriptionModelID":"whisper","rewriteModelID":"qwen",)"
    R"("languageCode":"de","styleProfileID":"p1","styleProfileRevision":3,)"
    R"("styleDictionaryTermCount":2,"personalDictionaryTermCount":1,)"
    R"("recognitionTerms":["Murla"],"styleProfile":{"version":1,"dictionary":["x"]},)"
    R"("historyEnabled":true,"audioRetentionEnabled":false,"retentionDays":30})";
constexpr const char* kResult =
    R"({"transcript":"t","polishedText":"p","resultText":"r","postProcessingMode":"fix",)"
    R"("provider":"murla","model":"m","transcriptionProvider":"tp","transcriptionModel":"tm",)"
    R"("detectedLanguageCode":"en","postProcessingProvider":"pp","postProcessingModel":"pm"})";

std::string jobDocument() {
    // The explicit std::string is needed because two char pointers cannot be joined with +. The \/
    // in the URL is a valid JSON escape that parses to a plain slash.
    return std::string(
               R"({"ownerScopeID":"ab","clientRequestID":"4f1c2b7e-0000-4000-8000-00000000000a",)"
               R"("sessionID":"6B0D1C8E-2F5A-4C8B-9E7D-1A2B3C4D5E6F",)"
               R"("createdAt":"2026-12-13T10:00:00Z","updatedAt":"2026-12-13T10:00:05Z",)"
               R"("expiresAt":"2026-12-14T10:00:00Z","apiBaseURL":"https:\/\/api.murla.app",)"
               R"("settings":)") +
           kSettings +
           R"(,"durationSeconds":4,"byteSize":128000,"audioFileName":"a.wav","objectKey":"k",)"
           R"("cloudJobID":"j","stage":"still_processing","createAttempts":1,"pollAttempts":2,)"
           R"("nextRetryAt":"2026-12-13T10:01:00Z","completedResult":)" +
           kResult + "}";
}

TEST(PendingCloudVoiceJobTest, RecordsFollowTheirPresenceRules) {
    test::expectWireContract<PendingCloudVoiceSettingsSnapshot>(
        kSettings, {requiredKey("/postProcessingMode"), optionalKey("/transcriptionModelID"),
                    optionalKey("/rewriteModelID"), optionalKey("/languageCode"),
                    optionalKey("/styleProfileID"), optionalKey("/styleProfileRevision"),
                    requiredKey("/styleDictionaryTermCount"),
                    requiredKey("/personalDictionaryTermCount"), optionalKey("/recognitionTerms"),
                    optionalKey("/styleProfile"), requiredKey("/historyEnabled"),
                    requiredKey("/audioRetentionEnabled"), requiredKey("/retentionDays")});
    test::expectWireContract<PendingCloudVoiceResultSnapshot>(
        kResult,
        {optionalKey("/transcript"), optionalKey("/polishedText"), optionalKey("/resultText"),
         requiredKey("/postProcessingMode"), optionalKey("/provider"), optionalKey("/model"),
         optionalKey("/transcriptionProvider"), optionalKey("/transcriptionModel"),
         optionalKey("/detectedLanguageCode"), optionalKey("/postProcessingProvider"),
         optionalKey("/postProcessingModel")});
    // The job contract names /settings and /completedResult as whole values; their inner keys are
    // covered by the two checks above.
    test::expectWireContract<PendingCloudVoiceJob>(
        jobDocument(),
        {requiredKey("/ownerScopeID"), requiredKey("/clientRequestID"), requiredKey("/sessionID"),
         requiredKey("/createdAt"), requiredKey("/updatedAt"), requiredKey("/expiresAt"),
         requiredKey("/apiBaseURL"), requiredKey("/settings"), requiredKey("/durationSeconds"),
         requiredKey("/byteSize"), optionalKey("/audioFileName"), optionalKey("/objectKey"),
         optionalKey("/cloudJobID"), requiredKey("/stage"), requiredKey("/createAttempts"),
         requiredKey("/pollAttempts"), optionalKey("/nextRetryAt"),
         optionalKey("/completedResult")});
}

TEST(PendingCloudVoiceJobTest, DecodingTakesStoredValuesAsTheyAre) {
    OrderedJson document = parseJson(jobDocument());
    document["durationSeconds"] = 0;
    document["settings"]["retentionDays"] = 0;
    // Zero survives decoding here, although make and normalised would raise both values to 1.
    const auto job = JsonReader(document).as<PendingCloudVoiceJob>();
    EXPECT_EQ(job.durationSeconds, 0);
    EXPECT_EQ(job.settings.retentionDays, 0);

    // Stage names match exactly: wrong case, an unknown word and the camel-case form of
    // still_processing are all rejected.
    for (const char* stage : {"Completed", "done", "stillProcessing"}) {
        document["stage"] = stage;
        EXPECT_THROW(JsonReader(document).as<PendingCloudVoiceJob>(), DecodingError) << stage;
    }
    // Starting from a fresh document restores a valid stage. Otherwise the leftover bad stage
    // would throw by itself and the timestamp check would prove nothing.
    document = parseJson(jobDocument());
    document["createdAt"] = "2026-12-13T10:00:00.250Z"; // only whole seconds are written
    EXPECT_THROW(JsonReader(document).as<PendingCloudVoiceJob>(), DecodingError);
}

TEST(PendingCloudVoiceJobTest, ConstructionNormalises) {
    PendingCloudVoiceSettingsSnapshot settings;
    settings.styleDictionaryTermCount = -3;
    settings.personalDictionaryTermCount = -1;
    settings.retentionDays = 0;
    // Forty terms exceed the limit of 32. Marking index 31 shows that the first 32 are kept in
    // order and the tail is dropped.
    settings.recognitionTerms = std::vector<Text>(40, Text("term"));
    (*settings.recognitionTerms)[31] = "last kept";
    const auto normalised = settings.normalised();
    EXPECT_EQ(normalised.styleDictionaryTermCount, 0);
    EXPECT_EQ(normalised.personalDictionaryTermCount, 0);
    EXPECT_EQ(normalised.retentionDays, 1);
    ASSERT_EQ(normalised.recognitionTerms->size(), 32u);
    EXPECT_EQ(normalised.recognitionTerms->back(), "last kept");
    // An absent term list becomes an empty one, not an unset optional.
    EXPECT_EQ(PendingCloudVoiceSettingsSnapshot{}.normalised().recognitionTerms,
              std::vector<Text>{});

    // updatedAt is left untouched so that make has to fill it from createdAt. Duration and size
    // are raised to at least 1, the attempt counters to at least 0.
    PendingCloudVoiceJob fields;
    fields.createdAt = Timestamp(std::chrono::seconds(1'800'000'000));
    fields.durationSeconds = 0;
    fields.byteSize = -5;
    fields.createAttempts = -1;
    fields.pollAttempts = -2;
    const auto job = PendingCloudVoiceJob::make(fields);
    EXPECT_EQ(job.updatedAt, fields.createdAt);
    EXPECT_EQ(job.durationSeconds, 1);
    EXPECT_EQ(job.byteSize, 1);
    EXPECT_EQ(job.createAttempts, 0);
    EXPECT_EQ(job.pollAttempts, 0);

    fields.audioFileName = "x";
    const auto encoded = toJson(PendingCloudVoiceJob::make(fields));
    // Unset optionals must be left out altogether; a key written as null would still count as
    // contained and fail here.
    for (const char* absent : {"objectKey", "cloudJobID", "nextRetryAt", "completedResult"}) {
        EXPECT_FALSE(encoded.contains(absent)) << absent;
    }
}

TEST(PendingCloudVoiceRecoveryPlannerTest, PicksTheFurthestStepWithTrimmedValues) {
    PendingCloudVoiceResultSnapshot result;
    result.transcript = Text("hi");

    struct Case {
        std::optional<PendingCloudVoiceResultSnapshot> completed;
        std::optional<Text> jobID;
        std::optional<Text> objectKey;
        std::optional<std::string> audio;
        PendingCloudVoiceRecovery expected;
    };
    // Rows run from the most advanced state to the least. A finished result wins over a job id,
    // then an object key, then an audio file. Values are trimmed first and blanks count as absent:
    // in the third row the job id of three spaces is skipped and "key-1\n" yields Create with
    // "key-1".
    const std::vector<Case> cases = {
        {result, Text("job"), Text("key"), "a.wav", Action::DeliverCompleted{result}},
        {std::nullopt, Text(" job-7\n"), Text("key"), "a.wav", Action::Poll{"job-7"}},
        {std::nullopt, Text("   "), Text("key-1\n"), "a.wav", Action::Create{"key-1"}},
        {std::nullopt, std::nullopt, Text("\t"), " a.wav ", Action::Upload{"a.wav"}},
        {std::nullopt, Text(""), std::nullopt, "\n", Action::CannotResume{}},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, Action::CannotResume{}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        PendingCloudVoiceJob job;
        job.stage = PendingCloudVoiceJobStage::completed; // never consulted
        job.completedResult = cases[i].completed;
        job.cloudJobID = cases[i].jobID;
        job.objectKey = cases[i].objectKey;
        job.audioFileName = cases[i].audio;
        EXPECT_TRUE(PendingCloudVoiceRecoveryPlanner::nextAction(job) == cases[i].expected)
            << "case " << i;
    }
}

TEST(CloudVoiceRetryPolicyTest, NormalisesAndLimitsAttempts) {
    // A maximum of 0 is raised to 1, and that one attempt is attempt 0, so no retry is left.
    const CloudVoiceRetryPolicy none(0, 10, 10);
    EXPECT_EQ(none.maximumAttempts(), 1);
    EXPECT_FALSE(none.shouldRetry(0, true));
    // A maximum delay below the initial delay is lifted to the initial delay.
    const CloudVoiceRetryPolicy inverted(3, 2'000'000'000, 1'000'000'000);
    EXPECT_EQ(inverted.maximumDelayNanoseconds(), 2'000'000'000u);

    const auto policy = CloudVoiceRetryPolicy::standard();
    // Attempts count from 0, so the last retry is granted after attempt 3.
    EXPECT_TRUE(policy.shouldRetry(3, true));
    EXPECT_FALSE(policy.shouldRetry(4, true));
    EXPECT_FALSE(policy.shouldRetry(0, false));
    // Adding one to this attempt number would overflow a signed 64-bit integer, so the limit check
    // must not rely on that.
    EXPECT_FALSE(policy.shouldRetry(std::numeric_limits<std::int64_t>::max(), true));
}

TEST(CloudVoiceRetryPolicyTest, BackOffTable) {
    const auto policy = CloudVoiceRetryPolicy::standard();
    struct Case {
        std::int64_t attempt;
        double jitter;
        std::uint64_t expected;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The delay is 0.5 s doubled per attempt and capped at 30 s, then scaled by 0.8 to 1.2 as
    // jitter runs from 0 to 1, and capped again. Attempt 5 with jitter 1 gives 16 s * 1.2 = 19.2
    // s. Attempt 6 would be 32 s, so it is cut to 30 s first, and jitter 0 gives 24 s. Negative
    // attempts act as 0, NaN jitter as 0, and other jitter is clamped to the range.
    const std::vector<Case> cases = {
        {0, 0.0, 400'000'000},     {0, 0.5, 500'000'000},      {0, 1.0, 600'000'000},
        {1, 0.5, 1'000'000'000},   {5, 1.0, 19'200'000'000},   {6, 0.0, 24'000'000'000},
        {6, 1.0, 30'000'000'000},  {-3, 0.5, 500'000'000},     {10, 0.5, 30'000'000'000},
        {62, 0.5, 30'000'000'000}, {100, 0.5, 30'000'000'000}, {0, nan, 400'000'000},
        {0, -1.0, 400'000'000},    {0, 2.0, 600'000'000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(policy.delayNanoseconds(c.attempt, c.jitter), c.expected)
            << "attempt " << c.attempt << " jitter " << c.jitter;
    }
    // A huge initial delay overflows the doubling: the maximum applies.
    const CloudVoiceRetryPolicy huge(5, std::numeric_limits<std::uint64_t>::max() / 2,
                                     std::numeric_limits<std::uint64_t>::max());
    // Doubling max / 2 once still fits, but the second doubling does not. Converted to double, the
    // maximum rounds up to 2^64, which no longer fits the integer type, so the result must not
    // come from a plain cast back.
    EXPECT_EQ(huge.delayNanoseconds(3, 1.0), std::numeric_limits<std::uint64_t>::max());

    // Retry-After raises the delay, never above the cap.
    EXPECT_EQ(policy.delayHonouringRetryAfter(500'000'000, 5), 5'000'000'000u);
    // The longer of the two waits wins: 8 s of back-off already covers the 5 s asked for.
    EXPECT_EQ(policy.delayHonouringRetryAfter(8'000'000'000, 5), 8'000'000'000u);
    EXPECT_EQ(policy.delayHonouringRetryAfter(500'000'000, 120), 30'000'000'000u);
}

} // namespace
} // namespace murla
