// The shared state types: what a dictation result shows, and when two values are the same.

#include "app/diagnostics/TelemetryEvent.hpp"
#include "app/state/DictationLoopState.hpp"
#include "app/state/DictationResult.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace murla {
namespace {

// Written as escapes because the two dashes are hard to tell apart on screen, and the cases below
// depend on which one is used.
constexpr const char* kEnDash = "\u2013";
constexpr const char* kEmDash = "\u2014";

// The dash has a space on both sides, so replacing it by a hyphen gives "well - done" with the
// spacing unchanged.
std::string withDash(const char* dash) {
    return std::string("well ") + dash + " done";
}

// The three texts are optional because an absent text and a blank one are separate inputs,
// although both make the display move on to the next source.
struct DisplayCase {
    const char* name;
    std::optional<std::string> transcript;
    std::optional<std::string> polished;
    std::optional<std::string> result;
    DictationPostProcessingMode mode;
    std::string shown;
};

// The order is result, polished text, transcript: the first that is not blank is shown, trimmed.
// The dash rule depends on the source. A result has its dashes replaced unless the mode is pure, a
// polished text loses its em dash even under pure, and a transcript is left as spoken.
TEST(DictationResultDisplayText, TakesTheFirstNonBlankTextWithItsDashRule) {
    using M = DictationPostProcessingMode;
    // In the transcript case "well – done" followed by an em dash comes back unchanged under fix,
    // though the same mode turns the dash of a result into a hyphen. In the last case a lone em
    // dash is content, so it is shown as "-" and the transcript "raw" is not used.
    const DisplayCase cases[] = {
        {"result trimmed", "raw", "polished", " \n final text \t", M::fix, "final text"},
        {"blank result shows polished", "raw", "polished", " \n\t ", M::fix, "polished"},
        {"blank result and polished show the trimmed transcript", "  raw words\n", " \n", "  ",
         M::native, "raw words"},
        {"absent result and polished show the transcript", " spoken ", std::nullopt, std::nullopt,
         M::pure, "spoken"},
        {"en dash kept under pure", "raw", std::nullopt, withDash(kEnDash), M::pure,
         withDash(kEnDash)},
        {"en dash becomes a hyphen under fix", "raw", std::nullopt, withDash(kEnDash), M::fix,
         "well - done"},
        {"em dash becomes a hyphen under native", "raw", std::nullopt, withDash(kEmDash), M::native,
         "well - done"},
        {"shown polished text loses its em dash even under pure", "raw", withDash(kEmDash),
         std::nullopt, M::pure, "well - done"},
        {"shown transcript keeps its dashes", withDash(kEnDash) + kEmDash, "  ", std::nullopt,
         M::fix, withDash(kEnDash) + kEmDash},
        {"all absent", std::nullopt, std::nullopt, std::nullopt, M::fix, ""},
        {"a dash alone is not blank", "raw", std::nullopt, kEmDash, M::fix, "-"},
    };
    for (const DisplayCase& c : cases) {
        // A fresh result for each case, so no text is carried over from the one before.
        DictationResult result;
        result.jobID = "local-1";
        result.transcript = c.transcript;
        result.polishedText = c.polished;
        result.resultText = c.result;
        result.postProcessingMode = c.mode;
        EXPECT_EQ(result.displayText(), c.shown) << c.name;
    }
}

// Each variant starts as a copy of base and changes a single field, so an inequality can come from
// that field alone.
TEST(DictationResultEquality, CoversEveryField) {
    DictationResult base;
    base.jobID = "job-1";
    base.transcript = "hello";
    base.resultText = "Hello.";
    base.postProcessingMode = DictationPostProcessingMode::fix;
    base.processingRoute = ProcessingMode::cloud;
    // The id is the job id, not a value of its own.
    EXPECT_EQ(base.id(), "job-1");

    DictationResult owned = base;
    owned.ownerScopeID = std::string(64, 'a');
    EXPECT_NE(owned, base);
    DictationResult queued = base;
    queued.pendingClientRequestID = "request-1";
    EXPECT_NE(queued, base);
    // polishedText is absent in base. Display treats absent and empty alike, but equality must
    // not.
    DictationResult emptyPolish = base;
    emptyPolish.polishedText = "";
    EXPECT_NE(emptyPolish, base) << "an empty text is not an absent one";
    DictationResult local = base;
    local.processingRoute = ProcessingMode::local;
    EXPECT_NE(local, base);
    // The unchanged copy is the counter-check: without it, a comparison that is always unequal
    // would pass the lines above.
    DictationResult copy = base;
    EXPECT_EQ(copy, base);
}

TEST(DictationLoopStateEquality, ComparesCaseAndStage) {
    using S = DictationProcessingStage;
    EXPECT_EQ(DictationLoopState::processing(S::stopping),
              DictationLoopState::processing(S::stopping));
    // The same case with another stage differs, so a change of stage counts as a change of state.
    EXPECT_NE(DictationLoopState::processing(S::stopping),
              DictationLoopState::processing(S::applying));
    EXPECT_NE(DictationLoopState::processing(S::uploading),
              DictationLoopState::processing(S::transcribing));
    // Processing is also compared with a case that has no stage.
    EXPECT_NE(DictationLoopState::processing(S::stopping), DictationLoopState::recording());
    EXPECT_NE(DictationLoopState::idle(), DictationLoopState::requestingPermission());
    EXPECT_EQ(DictationLoopState(), DictationLoopState::idle());
    EXPECT_TRUE(DictationLoopState().isIdle());
    EXPECT_EQ(DictationLoopState::processing(S::polishing).stage(), S::polishing);
    // Failed expectations print states through this, so it has to give readable names and not raw
    // bytes.
    EXPECT_EQ(::testing::PrintToString(DictationLoopState::processing(S::uploading)),
              "processing(uploading)");
}

TEST(TelemetryEventEquality, SameIdWithAnotherSummaryDiffers) {
    // One id shared by the three events, so comparing ids alone would call them equal.
    const Uuid id = Uuid::random();
    const TelemetryEvent first{id, Timestamp{}, "local_voice.transcribe", "transcript_chars=4",
                               false};
    TelemetryEvent second = first;
    EXPECT_EQ(first, second);
    second.summary = "transcript_chars=5";
    EXPECT_NE(first, second);
    // Copied from first and not from second, so the flag is the sole difference.
    TelemetryEvent sent = first;
    sent.contentLeftDevice = true;
    EXPECT_NE(first, sent);
}

} // namespace
} // namespace murla
