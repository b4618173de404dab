/*
 * Fixes the JSON form of a voice session record and the rules that judge a recording. The JSON
 * tests start from one complete sample, then check which keys must be present, spoil one value at
 * a time or encode it again. The remaining tests build records in code: assess turns duration,
 * levels and voiced buffers into a kind, and make calls on the same rules when a record comes
 * without an assessment. Warnings, the summary and the checks for repeating a step are then read
 * from the finished record.
 */
#include "core/storage/VoiceSessionMetadata.hpp"
#include "base/Json.hpp"

#include "support/TempDir.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;
using Kind = VoiceAudioActivityKind;
using Warning = VoiceSessionMetadata::Warning;

// Used on its own and inside the full record, so both contract checks describe the same nested
// object.
constexpr const char* kAssessment =
    R"({"kind":"usable","durationSeconds":3.25,"peakLevel":0.43,"averageLevel":0.12,)"
    R"("voicedBufferCount":40,"totalBufferCount":52})";

// Contains the optional keys too, so that each can be tested as present. The rounded duration of 4
// and the precise 3.25 differ on purpose-built values, so mixing up the two fields would show.
std::string fullRecord() {
    return std::string(R"({"sessionID":"6B0D1C8E-2F5A-4C8B-9E7D-1A2B3C4D5E6F",)"
                       R"("startedAt":"2026-12-13T18:30:00Z","endedAt":"2026-12-13T18:30:04Z",)"
                       R"("durationSeconds":4,"preciseDurationSeconds":3.25,"peakLevel":0.43,)"
                       R"("averageLevel":0.12,"hadAudio":true,"audioActivity":)") +
           kAssessment +
           R"(,"hitDurationCap":false,"hardDurationCapSeconds":300,"mode":"cloud",)"
           R"("status":"completed","durableStage":"applied","provider":"murla",)"
           R"("model":"whisper-large","cloudJobID":"job-1","uploadLatencyMilliseconds":812,)"
           R"("rawAudioRetained":true,"audioFilePath":"/a/b.wav","transcriptFilePath":"/a/t.txt",)"
           R"("polishedTextFilePath":"/a/p.txt"})";
}

TEST(VoiceSessionMetadataTest, RecordsFollowTheirPresenceRules) {
    // Keys are given as JSON Pointers, which is how "/audioActivity/kind" further down reaches
    // into the nested assessment.
    test::expectWireContract<VoiceActivityAssessment>(
        kAssessment, {requiredKey("/kind"), requiredKey("/durationSeconds"),
                      requiredKey("/peakLevel"), requiredKey("/averageLevel"),
                      requiredKey("/voicedBufferCount"), requiredKey("/totalBufferCount")});
    test::expectWireContract<VoiceSessionMetadata>(fullRecord(),
                                                   {requiredKey("/sessionID"),
                                                    requiredKey("/startedAt"),
                                                    requiredKey("/endedAt"),
                                                    requiredKey("/durationSeconds"),
                                                    requiredKey("/preciseDurationSeconds"),
                                                    requiredKey("/peakLevel"),
                                                    requiredKey("/averageLevel"),
                                                    requiredKey("/hadAudio"),
                                                    requiredKey("/audioActivity"),
                                                    requiredKey("/audioActivity/kind"),
                                                    requiredKey("/hitDurationCap"),
                                                    requiredKey("/hardDurationCapSeconds"),
                                                    optionalKey("/mode"),
                                                    requiredKey("/status"),
                                                    optionalKey("/durableStage"),
                                                    optionalKey("/provider"),
                                                    optionalKey("/model"),
                                                    optionalKey("/cloudJobID"),
                                                    optionalKey("/uploadLatencyMilliseconds"),
                                                    requiredKey("/rawAudioRetained"),
                                                    optionalKey("/audioFilePath"),
                                                    optionalKey("/transcriptFilePath"),
                                                    optionalKey("/polishedTextFilePath")});
}

TEST(VoiceSessionMetadataTest, UnknownEnumerationValuesFailTheRecord) {
    struct Case {
        const char* key;
        const char* value;
    };
    // Matching is exact, including case: "Completed" fails where "completed" is accepted. An
    // unknown value fails the whole record instead of falling back to a default.
    for (const Case& c : {Case{"status", "done"}, Case{"status", "Completed"},
                          Case{"durableStage", "retryableFailure"}, Case{"mode", "hybrid"}}) {
        // Parsed afresh for each case, so a document holds one bad value at a time and the failure
        // can be put down to it.
        OrderedJson document = parseJson(fullRecord());
        document[c.key] = c.value;
        EXPECT_THROW(JsonReader(document).as<VoiceSessionMetadata>(), DecodingError) << c.key;
    }
    OrderedJson document = parseJson(fullRecord());
    // This is the spelling of the C++ enumerator, not the stored one, so it must be refused, and
    // the error in the nested object must fail the outer record.
    document["audioActivity"]["kind"] = "tooShort";
    EXPECT_THROW(JsonReader(document).as<VoiceSessionMetadata>(), DecodingError);
}

TEST(VoiceSessionMetadataTest, LevelsAreWrittenAsShortestFloats) {
    const auto record = decodeJson<VoiceSessionMetadata>(fullRecord());
    const std::string encoded = encodeJson(toJson(record));
    EXPECT_NE(encoded.find(R"("peakLevel":0.43,)"), std::string::npos);
    EXPECT_NE(encoded.find(R"("averageLevel":0.12,)"), std::string::npos);
    EXPECT_NE(encoded.find(R"("sessionID":"6B0D1C8E-2F5A-4C8B-9E7D-1A2B3C4D5E6F")"),
              std::string::npos);
}

// The order of the rules matters. Under 0.5 seconds is too short, even with no sound at all. Next,
// silence needs both a peak under 0.02 and an average under half of that. Then fewer than two
// voiced buffers is brief noise, and the rest is usable. The comparison must stay in 32-bit float:
// 0.01f is about 0.0099999998, so against a double 0.01 it would wrongly count as silent.
TEST(VoiceActivityAssessmentTest, RulesApplyAtTheirBoundariesIn32BitFloat) {
    struct Case {
        double duration;
        float peak;
        float average;
        std::int64_t voiced;
        Kind expected;
    };
    const std::vector<Case> cases = {
        {0.5, 0.5f, 0.2f, 10, Kind::usable},
        {0.49, 0.5f, 0.2f, 10, Kind::tooShort},
        {0.49, 0.0f, 0.0f, 0, Kind::tooShort},
        {2.0, 0.019f, 0.0099f, 10, Kind::silence},
        // Average exactly at half the threshold is not silent; one voiced buffer is noise.
        {2.0, 0.019f, 0.01f, 1, Kind::transientNoise},
        {2.0, 0.02f, 0.0f, 10, Kind::usable},
        {2.0, 0.5f, 0.2f, 1, Kind::transientNoise},
        {2.0, 0.5f, 0.2f, 2, Kind::usable},
    };
    for (const Case& c : cases) {
        // The total of 99 does not take part in the verdict here; it is passed through, and the
        // check below makes sure that it arrives.
        const auto result =
            VoiceActivityAssessment::assess(c.duration, c.peak, c.average, c.voiced, 99);
        EXPECT_EQ(result.kind, c.expected) << c.duration << " " << c.peak << " " << c.average;
        EXPECT_EQ(result.totalBufferCount, 99);
        EXPECT_EQ(result.peakLevel, c.peak);
    }
}

TEST(VoiceActivityAssessmentTest, DerivedValues) {
    VoiceActivityAssessment assessment{};
    // With no buffers the ratio is 0 instead of the result of dividing by zero.
    EXPECT_EQ(assessment.voicedBufferRatio(), 0.0f);
    assessment.voicedBufferCount = 1;
    assessment.totalBufferCount = 4;
    EXPECT_EQ(assessment.voicedBufferRatio(), 0.25f);

    struct Case {
        Kind kind;
        const char* reason;
    };
    for (const Case& c : {Case{Kind::usable, nullptr},
                          Case{Kind::tooShort, "Recording was too short to transcribe."},
                          Case{Kind::silence, "No usable audio detected."},
                          Case{Kind::transientNoise, "Only brief noise was detected."}}) {
        assessment.kind = c.kind;
        // A recording may be uploaded exactly when there is no reason to discard it, so a new kind
        // needs an answer to both questions.
        EXPECT_EQ(assessment.isUsableForUpload(), c.reason == nullptr);
        if (c.reason) {
            EXPECT_EQ(assessment.userFacingDiscardReason(), c.reason);
        } else {
            EXPECT_FALSE(assessment.userFacingDiscardReason());
        }
    }
}

// The average is fixed at 0.1, well above the silence limit, so a record from here is never judged
// silent, even with a peak of 0.
VoiceSessionMetadata recordOf(std::int64_t seconds, float peak, bool hadAudio) {
    VoiceSessionMetadata record;
    record.durationSeconds = seconds;
    record.peakLevel = peak;
    record.averageLevel = 0.1f;
    record.hadAudio = hadAudio;
    return record;
}

TEST(VoiceSessionMetadataTest, MissingFiguresAreDerivedFromTheRecord) {
    const auto withoutAudio =
        VoiceSessionMetadata::make(recordOf(3, 0.5f, false), std::nullopt, std::nullopt);
    EXPECT_EQ(withoutAudio.preciseDurationSeconds, 3.0);
    // Without audio the voiced count is taken as 0 of 0. Three seconds is long enough and the
    // levels are not silent, so the missing voiced buffers make it brief noise.
    EXPECT_EQ(withoutAudio.audioActivity,
              (VoiceActivityAssessment{Kind::transientNoise, 3.0, 0.5f, 0.1f, 0, 0}));

    const auto withAudio =
        VoiceSessionMetadata::make(recordOf(7, 0.5f, true), std::nullopt, std::nullopt);
    EXPECT_EQ(withAudio.preciseDurationSeconds, 7.0);
    // With audio the counts become 2 of 2, the smallest number of voiced buffers that passes as
    // usable.
    EXPECT_EQ(withAudio.audioActivity,
              (VoiceActivityAssessment{Kind::usable, 7.0, 0.5f, 0.1f, 2, 2}));

    // An explicit assessment is kept even when its figures differ from the record's own.
    const VoiceActivityAssessment given{Kind::silence, 1.0, 0.0f, 0.0f, 0, 3};
    const auto explicitOne = VoiceSessionMetadata::make(recordOf(7, 0.5f, true), 6.5, given);
    EXPECT_EQ(explicitOne.preciseDurationSeconds, 6.5);
    EXPECT_EQ(explicitOne.audioActivity, given);
    // The given assessment has a peak of 0, but the record's own level is not overwritten by it.
    EXPECT_EQ(explicitOne.peakLevel, 0.5f);
}

TEST(VoiceSessionMetadataTest, WarningsAndSummary) {
    // Zero seconds makes the derived kind too short, and the missing audio gives a warning of its
    // own.
    auto capped = VoiceSessionMetadata::make(recordOf(0, 0.0f, false), std::nullopt, std::nullopt);
    capped.hitDurationCap = true;
    // The argument is the length in seconds below which a recording is very short: 0 is under 1.
    // The warnings come in a fixed order, which the comparison relies on.
    EXPECT_EQ(capped.warnings(1),
              (std::vector<Warning>{Warning::noAudioDetected, Warning::hardDurationCapReached,
                                    Warning::veryShort}));
    // The summary uses the stored spelling of the kind and two decimals for levels, and adds
    // "(cap)" when the cap was hit.
    EXPECT_EQ(capped.telemetrySummary(), "0s too_short peak=0.00 avg=0.10 (cap)");

    auto usable = VoiceSessionMetadata::make(recordOf(5, 0.43f, true), std::nullopt, std::nullopt);
    // Changed after make, so the assessment still holds 0.1. The summary shows 0.12, which means
    // that it reads the record's own level.
    usable.averageLevel = 0.12f;
    EXPECT_TRUE(usable.warnings(1).empty());
    EXPECT_EQ(usable.telemetrySummary(), "5s usable peak=0.43 avg=0.12");
}

// Both answers depend on the disk as well as on the record: a path must be set and its file must
// exist when the question is asked.
TEST(VoiceSessionMetadataTest, RepolishAndRetranscribeNeedTheirFiles) {
    test::TempDir dir;
    test::writeFileForTest(dir / "audio.wav", "RIFF");
    test::writeFileForTest(dir / "transcript.txt", "t");
    VoiceSessionMetadata record;
    EXPECT_FALSE(record.canRepolish());
    EXPECT_FALSE(record.canRetranscribe());

    record.transcriptFilePath = Text((dir / "transcript.txt").string());
    record.audioFilePath = Text((dir / "audio.wav").string());
    EXPECT_TRUE(record.canRepolish());
    EXPECT_FALSE(record.canRetranscribe()); // not marked as retained
    record.rawAudioRetained = true;
    EXPECT_TRUE(record.canRetranscribe());
    // The flag is still set, but the file is not there, so the flag alone must not be enough.
    record.audioFilePath = Text((dir / "gone.wav").string());
    EXPECT_FALSE(record.canRetranscribe());
}

} // namespace
} // namespace murla
