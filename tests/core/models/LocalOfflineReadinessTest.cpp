/*
 * Checks how offline readiness turns a machine-support flag, two model selection decisions and a
 * helper flag into booleans, sentences and lists of missing labels. The decisions come from the
 * real selection policy, fed with zero or one installed record, so these tests also rely on that
 * policy accepting a lone installed record. Tables then vary the inputs and compare whole
 * sentences, so a changed label or a changed order of labels fails here. The last test alters one
 * field of a copy at a time to pin what equality covers.
 */
#include "core/models/LocalOfflineReadiness.hpp"

#include "ModelFixtures.hpp"
#include "core/models/LocalModelSelectionPolicy.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using Labels = std::vector<std::string>;

// An empty record list is how a case says the rewrite model is missing; the policy then produces
// its own negative decision, so no decision is built by hand.
LocalModelSelectionDecision rewriteChoice(bool installed) {
    std::vector<LocalModelRecord> records;
    if (installed) {
        records.push_back(test::installedModel("qwen2.5-0.5b-instruct-q4_k_m", "rewrite"));
    }
    return LocalModelSelectionPolicy(512).rewriteDecision(records, std::nullopt, std::nullopt);
}

LocalModelSelectionDecision whisperChoice(bool installed) {
    std::vector<LocalModelRecord> records;
    if (installed) {
        // The role has to be passed here because the fixture defaults to "rewrite"; it also gives
        // the record a ".bin" path instead of ".gguf".
        records.push_back(test::installedModel("whisper-tiny.en-ggml", "transcribe"));
    }
    return LocalModelSelectionPolicy(512).transcriptionDecision(records, std::nullopt,
                                                                std::nullopt);
}

// Four bools in a row: swapping two of them at a call still compiles, so keep the order machine,
// rewrite, Whisper, helper.
LocalOfflineReadiness readiness(bool supported, bool rewrite, bool whisper, bool helper) {
    return LocalOfflineReadiness(supported, rewriteChoice(rewrite), whisperChoice(whisper), helper);
}

TEST(LocalOfflineReadiness, UnsupportedMachineIsNeverReady) {
    // With everything present, only the unsupported machine can cause the refusal. With nothing
    // present, the machine must still be the sole thing named.
    for (const bool present : {false, true}) {
        const LocalOfflineReadiness value = readiness(false, present, present, present);
        EXPECT_FALSE(value.rewriteReady());
        EXPECT_FALSE(value.dictationReady());
        EXPECT_FALSE(value.dictationReady(false, true));
        EXPECT_FALSE(value.fullyReady(true));
        EXPECT_EQ(value.summary(), "Local models are unavailable on this computer.");
        EXPECT_EQ(value.summary(true), "Local models are unavailable on this computer.");
        EXPECT_EQ(value.dictationSummary("Fix", true, true),
                  "Fix local dictation still needs x86-64 computer.");
        // The machine label replaces the model labels instead of joining them: for present = false
        // the list has one entry, not four.
        EXPECT_EQ(value.missingCapabilityLabels(), Labels{"x86-64 computer"});
        EXPECT_EQ(value.missingDictationCapabilityLabels(false, true), Labels{"x86-64 computer"});
    }
}

TEST(LocalOfflineReadiness, SummariesNameWhatIsMissing) {
    struct Case {
        const char* name;
        // The first three flags build the value under test; alternative is only an argument to
        // summary, so it never changes the stored state.
        bool rewrite, whisper, helper, alternative;
        const char* summary;
        Labels missing; // missingCapabilityLabels, which ignores the alternative runtime
    };
    // Three sentence shapes are covered: all ready, rewrite ready with dictation lacking
    // something, and rewrite missing, which switches to "Local processing still needs". Labels
    // keep the order rewrite model, Whisper model, whisper.cpp runtime.
    const Case cases[] = {
        {"everything present",
         true,
         true,
         true,
         false,
         "Offline rewrite and local dictation are ready.",
         {}},
        {"nothing present",
         false,
         false,
         false,
         false,
         "Local processing still needs rewrite model, Whisper model, whisper.cpp runtime.",
         {"rewrite model", "Whisper model", "whisper.cpp runtime"}},
        {"no Whisper model",
         true,
         false,
         true,
         false,
         "Offline rewrite is ready. Local dictation still needs Whisper model.",
         {"Whisper model"}},
        {"no helper",
         true,
         true,
         false,
         false,
         "Offline rewrite is ready. Local dictation still needs whisper.cpp runtime.",
         {"whisper.cpp runtime"}},
        {"alternative runtime stands in for Whisper",
         true,
         false,
         false,
         true,
         "Offline rewrite and local dictation are ready.",
         {"Whisper model", "whisper.cpp runtime"}},
        {"alternative runtime but no rewrite model",
         false,
         false,
         false,
         true,
         "Local processing still needs rewrite model.",
         {"rewrite model", "Whisper model", "whisper.cpp runtime"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LocalOfflineReadiness value = readiness(true, c.rewrite, c.whisper, c.helper);
        EXPECT_EQ(value.summary(c.alternative), c.summary);
        EXPECT_EQ(value.missingCapabilityLabels(), c.missing);
        EXPECT_EQ(value.rewriteReady(), c.rewrite);
        // Called without arguments, dictation needs all three pieces, the rewrite model included.
        // In the row where the alternative runtime stands in this is false, although summary(true)
        // reports everything ready.
        EXPECT_EQ(value.dictationReady(), c.rewrite && c.whisper && c.helper);
        EXPECT_EQ(value.fullyReady(), value.dictationReady());
    }

    // Without the alternative runtime the summary still names the Whisper pieces.
    EXPECT_EQ(readiness(true, true, false, false).summary(),
              "Offline rewrite is ready. Local dictation still needs Whisper model, whisper.cpp "
              "runtime.");
}

TEST(LocalOfflineReadiness, DictationSummaryFollowsTheMode) {
    struct Case {
        const char* mode;
        // requiresRewrite decides whether a missing rewrite model counts: the first two rows lack
        // it and are ready, while the "Fix" row with the same Whisper pieces is not.
        bool rewrite, whisper, helper, requiresRewrite, alternative;
        const char* sentence;
    };
    // The two "Native" rows differ only in alternative, which drops both Whisper labels and leaves
    // the rewrite model as the one thing needed.
    const Case cases[] = {
        {"Pure", false, false, false, false, true, "Pure local dictation is ready."},
        {"Pure", false, true, true, false, false, "Pure local dictation is ready."},
        {"Fix", false, true, true, true, false, "Fix local dictation still needs rewrite model."},
        {"Native", false, false, false, true, false,
         "Native local dictation still needs rewrite model, Whisper model, whisper.cpp runtime."},
        {"Native", false, false, false, true, true,
         "Native local dictation still needs rewrite model."},
        {"Pure", true, false, true, false, false,
         "Pure local dictation still needs Whisper model."},
        {"Fix", true, true, true, true, false, "Fix local dictation is ready."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        const LocalOfflineReadiness value = readiness(true, c.rewrite, c.whisper, c.helper);
        EXPECT_EQ(value.dictationSummary(c.mode, c.requiresRewrite, c.alternative), c.sentence);
    }
}

TEST(LocalOfflineReadiness, EqualityComparesBothDecisionsWhole) {
    const LocalOfflineReadiness base = readiness(true, true, true, true);
    // The right-hand side is built afresh, so this compares values and not one object with itself.
    EXPECT_EQ(base, readiness(true, true, true, true));
    EXPECT_NE(base, readiness(true, true, true, false));
    EXPECT_NE(base, readiness(false, true, true, true));

    // Each copy differs from base in a single nested member. An equality that looked only at the
    // flags, or at part of a decision, would miss these differences.
    LocalOfflineReadiness otherReason = base;
    otherReason.transcriptionDecision.reason = "Using the selected transcribe model.";
    EXPECT_NE(base, otherReason);
    LocalOfflineReadiness otherBlocked = base;
    otherBlocked.rewriteDecision.policyBlockedModelIDs.push_back("x");
    EXPECT_NE(base, otherBlocked);
}

} // namespace
} // namespace murla
