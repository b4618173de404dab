/*
 * Feeds installed model records through kPolicy and checks the decision that comes out. Records of
 * another role drop out first, those refused by release policy or by the memory limit are passed
 * over, and then a usable preferred id wins or a ranking picks among the rest. Each table test
 * builds its records, runs one decision and compares the chosen record, the source, the reason or
 * the lists of passed-over ids. The later tests cover choosers that take no memory figure, and a
 * store that must give the same decisions from the records in its manifest.
 */
#include "core/models/LocalModelSelectionPolicy.hpp"
#include "base/Json.hpp"

#include "ModelFixtures.hpp"
#include "core/models/LocalModelStore.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::installedModel;
using Source = LocalModelSelectionSource;

constexpr std::uint64_t k8GB = 8'589'934'592; // 8192 MB
// Carrying this digest is enough to put a record among the policy-blocked ones, whatever its id or
// role. It has to match a digest the policy refuses, or the records built from it would count as
// usable.
const std::string kBlockedDigest =
    "626b4a6678b86442240e33df819e00132d3ba7dddfe1cdc4fbb18e0a9615c62d";

// 512 is kept back from the computer's memory in MB, so with k8GB the largest need that fits is
// 8192 - 512 = 7680. The needs of 7680 and 7681 in the tables below depend on this value.
const LocalModelSelectionPolicy kPolicy(512);

// Replaces nothing but the digest of an ordinary record, so when such a record is passed over, the
// digest alone is the cause.
LocalModelRecord policyBlocked(std::string id, std::string_view role = "rewrite") {
    LocalModelRecord record = installedModel(id, role);
    record.sha256 = kBlockedDigest;
    return record;
}

// Decisions list ids as Text; building the vector from an iterator range converts each literal,
// which keeps the expected lists in the tables short.
std::vector<Text> texts(std::vector<const char*> values) {
    return std::vector<Text>(values.begin(), values.end());
}

TEST(LocalModelSelectionPolicy, NothingUsableIsAnExplainedUnavailableDecision) {
    struct Case {
        const char* name;
        std::vector<LocalModelRecord> records;
        const char* reason;
        std::vector<Text> blocked;
        std::vector<Text> policyBlocked;
    };
    // The cases follow the filters in order: role, release policy, memory. Roles match exactly, so
    // "Rewrite" counts as another role and is not even listed as blocked. The gemma-3 record is
    // built without the blocked digest and is still expected on the policy list. When some models
    // are policy-blocked and others too large, the memory reason is the one given. Ids "b", "a" go
    // in and "a", "b" come out, so the list does not follow input order.
    const Case cases[] = {
        {"nothing installed", {}, "No installed rewrite model.", {}, {}},
        {"only the other role or another spelling of the role",
         {installedModel("w", "transcribe"), installedModel("r", "Rewrite")},
         "No installed rewrite model.",
         {},
         {}},
        {"only policy-blocked models",
         {policyBlocked("b"), policyBlocked("a"), installedModel("gemma-3-4b-it-q4_k_m")},
         "Installed rewrite models are blocked by release policy.",
         {},
         texts({"a", "b", "gemma-3-4b-it-q4_k_m"})},
        {"every available model too large",
         {installedModel("big", "rewrite", 9000), policyBlocked("p"),
          installedModel("bigger", "rewrite", 7681)},
         "Installed rewrite models need more memory than this computer reports.",
         texts({"big", "bigger"}),
         texts({"p"})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No preferred id is given, so the reason can depend only on the records and the memory
        // figure.
        const LocalModelSelectionDecision decision =
            kPolicy.rewriteDecision(c.records, std::nullopt, k8GB);
        EXPECT_EQ(decision.role, "rewrite");
        EXPECT_EQ(decision.source, Source::unavailable);
        EXPECT_EQ(decision.record, std::nullopt);
        EXPECT_EQ(decision.profile, std::nullopt);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(decision.blockedPreferredID, std::nullopt);
        EXPECT_EQ(decision.blockedModelIDs, c.blocked);
        EXPECT_EQ(decision.policyBlockedModelIDs, c.policyBlocked);
    }
}

TEST(LocalModelSelectionPolicy, MemoryFitBoundaryIsInclusive) {
    struct Case {
        std::optional<std::int64_t> need;
        std::optional<std::uint64_t> memory;
        bool fits;
    };
    // Memory is rounded down to whole MB before the 512 is taken off: one byte under k8GB gives
    // 8191 - 512 = 7679 and 7680 no longer fits, while almost one MB more still counts as 8192.
    // Needs of 0 and -5 must fit even with 0 bytes, where 0 - 512 would drop below zero. The last
    // row guards against wrap-around: the largest memory is about 2^44 MB, far below a need of
    // 2^63 - 1.
    const Case cases[] = {
        {7680, k8GB, true},
        {7681, k8GB, false},
        {7680, k8GB - 1, false}, // 8191.99 MB rounds down to 8191
        {7680, k8GB + (1u << 20) - 1, true},
        {1'000'000, std::nullopt, true}, // no memory figure: nothing is too large
        {std::nullopt, 0, true},         // unknown need
        {0, 0, true},
        {-5, 0, true},
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::uint64_t>::max(),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "need " << c.need.value_or(-1) << " MB, memory " << c.memory.value_or(0));
        const LocalModelRecord record = installedModel("m", "rewrite", c.need);
        EXPECT_EQ(kPolicy.fits(record, c.memory), c.fits);
        // With a single record the full decision must agree with fits(): the record is either
        // chosen or listed as blocked, never both.
        const LocalModelSelectionDecision decision =
            kPolicy.rewriteDecision({record}, {}, c.memory);
        EXPECT_EQ(decision.record.has_value(), c.fits);
        EXPECT_EQ(decision.blockedModelIDs.empty(), c.fits);
    }
}

TEST(LocalModelSelectionPolicy, UsablePreferredModelWinsAndPassesNothingOver) {
    const std::vector<LocalModelRecord> records = {
        installedModel("gemma-4-e4b-it-q4_k_m", "rewrite", 12288), policyBlocked("old"),
        installedModel("qwen2.5-0.5b-instruct-q4_k_m", "rewrite", 2048),
        installedModel("whisper-tiny.en-ggml", "transcribe", 1024)};
    // The first record needs 12288 MB, over the 7680 limit, and the second is policy-blocked. Both
    // lists must stay empty all the same, because a preferred model that can be used ends the
    // choice before anything is passed over.
    const LocalModelSelectionDecision decision =
        kPolicy.rewriteDecision(records, "qwen2.5-0.5b-instruct-q4_k_m", k8GB);

    EXPECT_EQ(decision.source, Source::preferred);
    EXPECT_EQ(decision.record, records[2]);
    EXPECT_EQ(decision.reason, "Using the selected rewrite model.");
    EXPECT_EQ(decision.blockedPreferredID, std::nullopt);
    EXPECT_TRUE(decision.blockedModelIDs.empty());
    EXPECT_TRUE(decision.policyBlockedModelIDs.empty());
    EXPECT_EQ(decision.profile, LocalModelEvaluationCatalog::profile(records[2]));
}

TEST(LocalModelSelectionPolicy, UnusablePreferredModelFallsBackToRanking) {
    // At k8GB the limit is 7680, so 8192 is too large and 4096 fits. With one record
    // policy-blocked and one of the other role, `small` is the only usable rewrite model.
    const LocalModelRecord large = installedModel("qwen3-4b-q4_k_m", "rewrite", 8192);
    const LocalModelRecord small = installedModel("qwen2.5-1.5b-instruct-q4_k_m", "rewrite", 4096);
    const LocalModelRecord blocked = policyBlocked("gemma-4-e4b-it-q4_k_m");
    const LocalModelRecord voice = installedModel("whisper-small.en-ggml", "transcribe");
    const std::vector<LocalModelRecord> records = {large, blocked, small, voice};
    // The cases below keep pointers into this string, so it has to outlive the array.
    const std::string ranked =
        "Using Murla's highest-ranked installed rewrite model that fits this computer.";

    struct Case {
        const char* name;
        std::optional<std::string_view> preferred;
        std::optional<Text> blockedPreferredID;
        const char* reason;
    };
    // Only a preferred model refused for memory is reported back, with its id and a reason of its
    // own. A preference that is policy-blocked, of the other role, missing or empty gives the same
    // result as no preference.
    const Case cases[] = {
        {"preferred too large", "qwen3-4b-q4_k_m", Text("qwen3-4b-q4_k_m"),
         "Selected rewrite model was skipped by memory policy; using the best installed fit."},
        {"preferred blocked by release policy", "gemma-4-e4b-it-q4_k_m", std::nullopt,
         ranked.c_str()},
        {"preferred of the other role", "whisper-small.en-ggml", std::nullopt, ranked.c_str()},
        {"preferred not installed", "missing", std::nullopt, ranked.c_str()},
        {"empty preferred id", "", std::nullopt, ranked.c_str()},
        {"no preferred id", std::nullopt, std::nullopt, ranked.c_str()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalModelSelectionDecision decision =
            kPolicy.rewriteDecision(records, c.preferred, k8GB);
        EXPECT_EQ(decision.source, Source::recommended);
        EXPECT_EQ(decision.record, small);
        EXPECT_EQ(decision.reason, c.reason);
        EXPECT_EQ(decision.blockedPreferredID, c.blockedPreferredID);
        // Both lists are the same in every case, since they describe the installed models that
        // were passed over and not the preference.
        EXPECT_EQ(decision.blockedModelIDs, texts({"qwen3-4b-q4_k_m"}));
        EXPECT_EQ(decision.policyBlockedModelIDs, texts({"gemma-4-e4b-it-q4_k_m"}));
        EXPECT_EQ(decision.profile, LocalModelEvaluationCatalog::profile(small));
    }
}

// Each pair is decided by the first key on which the two differ: catalogue rank (higher first),
// memory need (smaller first, unknown last), download date (later first), id (ascending).
TEST(LocalModelSelectionPolicy, RankingComparesRankThenMemoryThenDateThenID) {
    const Timestamp early = test::kInstallDay;
    const Timestamp late = early + 1h;
    struct Case {
        const char* name;
        LocalModelRecord winner;
        LocalModelRecord loser;
    };
    // Where a later key differs, it favours the loser, so only the key under test can give the
    // expected result. In "smaller need", for instance, the loser has both the later date and the
    // smaller id, and 1000 against 2000 MB must settle it first.
    const Case cases[] = {
        {"higher rank despite a larger need",
         installedModel("gemma-4-e4b-it-q4_k_m", "rewrite", 12288),
         installedModel("qwen2.5-0.5b-instruct-q4_k_m", "rewrite", 2048)},
        {"rated ahead of unrated", installedModel("qwen2.5-0.5b-instruct-q4_k_m", "rewrite", 2048),
         installedModel("imported", "rewrite", 100)},
        {"smaller need", installedModel("b", "rewrite", 1000, early),
         installedModel("a", "rewrite", 2000, late)},
        {"a stated need ahead of an unknown one", installedModel("b", "rewrite", 4000, early),
         installedModel("a", "rewrite", std::nullopt, late)},
        {"later download", installedModel("b", "rewrite", 1000, late),
         installedModel("a", "rewrite", 1000, early)},
        {"smaller id", installedModel("a", "rewrite", std::nullopt),
         installedModel("b", "rewrite", std::nullopt)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Trying both input orders rules out a winner that was chosen merely for standing first.
        for (const auto& records :
             {std::vector{c.winner, c.loser}, std::vector{c.loser, c.winner}}) {
            // Twice k8GB gives a limit of 16384 - 512 = 15872, which lets the 12288 MB model
            // compete. At plain k8GB it would be filtered out before ranking.
            EXPECT_EQ(kPolicy.rewriteDecision(records, std::nullopt, k8GB * 2).record, c.winner);
        }
    }

    // Records equal on every key keep their input order.
    LocalModelRecord first = installedModel("same");
    LocalModelRecord second = installedModel("same");
    // The version is not a ranking key, so it tells the two records apart without breaking the
    // tie.
    second.version = "v2";
    EXPECT_EQ(kPolicy.rewriteDecision({first, second}, std::nullopt, std::nullopt).record, first);
    EXPECT_EQ(kPolicy.rewriteDecision({second, first}, std::nullopt, std::nullopt).record, second);
}

TEST(LocalModelSelectionPolicy, OnlyUnratedModelsGiveFirstAvailable) {
    const std::vector<LocalModelRecord> records = {
        installedModel("custom-b", "transcribe"), installedModel("custom-a", "transcribe"),
        installedModel("gemma-4-e4b-it-q4_k_m", "transcribe")}; // rated only as a rewrite model
    const LocalModelSelectionDecision decision =
        kPolicy.transcriptionDecision(records, std::nullopt, std::nullopt);
    EXPECT_EQ(decision.role, "transcribe");
    EXPECT_EQ(decision.source, Source::firstAvailable);
    // "First" means first in ranking order: custom-a comes second in the input and wins on its
    // smaller id.
    EXPECT_EQ(decision.record, records[1]);
    EXPECT_EQ(decision.reason, "Using the first installed imported transcribe model because no "
                               "rated profile is installed.");
    // A profile is present even for a model without a rating; callers have to look at
    // isKnownProfile to tell the two apart.
    ASSERT_TRUE(decision.profile.has_value());
    EXPECT_FALSE(decision.profile->isKnownProfile);
}

TEST(LocalModelSelection, RecordChoosersIgnoreMemory) {
    // A need of 1,000,000 MB would fail any ordinary limit, yet these choosers take no memory
    // figure and must return the record. A preferred id of the other role is still ignored.
    const LocalModelRecord huge = installedModel("qwen3-4b-q4_k_m", "rewrite", 1'000'000);
    const LocalModelRecord voice = installedModel("whisper-base.en-ggml", "transcribe");
    EXPECT_EQ(LocalModelSelection::rewriteRecord({}, std::nullopt), std::nullopt);
    EXPECT_EQ(LocalModelSelection::rewriteRecord({voice}, std::nullopt), std::nullopt);
    EXPECT_EQ(LocalModelSelection::rewriteRecord({voice, huge}, "whisper-base.en-ggml"), huge);
    EXPECT_EQ(LocalModelSelection::transcriptionRecord({voice, huge}, std::nullopt), voice);
}

TEST(LocalModelStore, InstalledDecisionsRunThePolicyOverTheManifest) {
    test::TempDir temp;
    const LocalModelStore store(temp.path() / "Models");
    // Without a manifest the store has to behave as if it held an empty list of records, and not
    // throw.
    EXPECT_EQ(store.installedRewriteRecord(std::nullopt, std::nullopt), std::nullopt);
    EXPECT_EQ(store.installedTranscriptionDecision("x", k8GB),
              kPolicy.transcriptionDecision({}, "x", k8GB));

    const std::vector<LocalModelRecord> records = {
        installedModel("gemma-4-e4b-it-q4_k_m", "rewrite", 12288),
        installedModel("qwen2.5-0.5b-instruct-q4_k_m", "rewrite", 2048),
        installedModel("whisper-base.en-ggml", "transcribe", 2048)};
    store.saveManifest(LocalModelManifest{1, records});

    EXPECT_EQ(store.installedRewriteDecision(std::nullopt, k8GB),
              kPolicy.rewriteDecision(records, std::nullopt, k8GB));
    // The memory figure alone changes the choice: 12288 is over 7680, so the smaller model wins
    // here, while with no figure on the next line the higher-ranked one does.
    EXPECT_EQ(store.installedRewriteRecord(std::nullopt, k8GB), records[1]);
    EXPECT_EQ(store.installedRewriteRecord(std::nullopt, std::nullopt), records[0]);
    EXPECT_EQ(store.installedTranscriptionRecord("whisper-base.en-ggml", k8GB), records[2]);

    // A damaged manifest must surface as an error, because reporting that no model is installed
    // would hide the loss.
    test::writeFileForTest(store.manifestPath(), "{");
    EXPECT_THROW(store.installedRewriteDecision(std::nullopt, std::nullopt), DecodingError);
}

} // namespace
} // namespace murla
