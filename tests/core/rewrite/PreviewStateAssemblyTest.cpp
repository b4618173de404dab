/*
 * Checks how an availability outcome and an optional preview text become the state shown to the
 * user. The assemble() helper wraps both in an availability result and passes it, with the
 * original text, through the request builder to the boundary. A ready outcome with its text gives
 * a diff and is either changed or unchanged; everything else collapses into one no-apply state
 * with no text and no diff.
 */
#include "core/rewrite/preview/RewritePreviewPreviewStateAssembly.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace preview_test;
using Availability = RewritePreviewRoutedApplyAvailabilityOutcome;
using StateOutcome = RewritePreviewPreviewStateAssemblyOutcome;

// The route plan and capability summary are the same for every call, so only the outcome and the
// text steer the result. Without a preview text the reconstruction stays empty, which allows a
// ready outcome that lacks its text.
RewritePreviewPreviewStateAssemblyResult assemble(const char* original, Availability outcome,
                                                  std::optional<Text> previewText) {
    std::optional<RewritePreviewPlainTextReconstructionResult> plainText;
    if (previewText) {
        plainText =
            RewritePreviewPlainTextReconstructionResult{*previewText, capabilityPlan().summary()};
    }
    const RewritePreviewRoutedApplyAvailabilityResult availability(
        outcome, plainTextRoutePlan(), capabilityPlan().summary(), plainText);
    return RewritePreviewPreviewStateAssemblyBoundary().state(
        RewritePreviewPreviewStateAssemblyRequestBuilder().request(Text(original), availability));
}

// Only the middle word changes, so the changed hunk sits at index 1 between two others. The four
// tokens fit "one" and "three" kept, "two" removed and "2" added.
TEST(PreviewStateAssemblyTest, ChangedTextIsReadyWithItsDiff) {
    const auto state =
        assemble("one two three", Availability::plainTextPreviewReady, Text("one 2 three"));
    EXPECT_EQ(state.outcome, StateOutcome::previewReady);
    EXPECT_EQ(state.availabilityOutcome, Availability::plainTextPreviewReady);
    EXPECT_EQ(state.statusMessage, "Preview ready.");
    EXPECT_EQ(state.previewText, Text("one 2 three"));
    // Stops the test on a wrong count, because the next line indexes into the vector.
    ASSERT_EQ(state.diffHunks.size(), 3u);
    EXPECT_TRUE(state.diffHunks[1].isChanged());
    EXPECT_EQ(state.diffTokens.size(), 4u);
}

// An empty preview is still a present one: Text("") against an empty original counts as unchanged,
// not as missing.
TEST(PreviewStateAssemblyTest, UnchangedTextsAreNoChangesAndStillCarryTheirDiff) {
    struct Case {
        const char* name;
        const char* original;
        const char* preview;
    };
    // "café" precomposed against "cafe" + combining acute: canonically the same text.
    for (const auto& c : {Case{"identical", "Same text.", "Same text."},
                          Case{"other normalisation form", "caf\xC3\xA9", "cafe\xCC\x81"},
                          Case{"both empty", "", ""}}) {
        SCOPED_TRACE(c.name);
        const auto state =
            assemble(c.original, Availability::plainTextPreviewReady, Text(c.preview));
        EXPECT_EQ(state.outcome, StateOutcome::noChangesPreviewReady);
        EXPECT_EQ(state.statusMessage, "Looks good. No changes needed.");
        EXPECT_EQ(state.previewText, Text(c.preview));
        EXPECT_TRUE(state.isApplyAvailable());
        // The loop checks that no hunk is marked as changed; it also passes when there are no
        // hunks at all, so it sets no number for the empty texts.
        for (const auto& hunk : state.diffHunks) {
            EXPECT_FALSE(hunk.isChanged());
        }
    }
}

// The third case claims to be ready but has no text. The missing text wins and the state is
// noApply, while availabilityOutcome still reports the ready value it was given.
TEST(PreviewStateAssemblyTest, AnythingUnavailableIsTheOneNoApplyState) {
    struct Case {
        const char* name;
        Availability outcome;
        std::optional<Text> preview;
    };
    for (const auto& c :
         {Case{"deferred", Availability::formatPreservingDeferredNoApply, std::nullopt},
          Case{"missing", Availability::plainTextPreviewMissingNoApply, std::nullopt},
          Case{"ready without its text", Availability::plainTextPreviewReady, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        const auto state = assemble("original", c.outcome, c.preview);
        EXPECT_EQ(state.outcome, StateOutcome::noApply);
        EXPECT_EQ(state.availabilityOutcome, c.outcome);
        EXPECT_FALSE(state.previewText);
        EXPECT_TRUE(state.diffTokens.empty());
        EXPECT_TRUE(state.diffHunks.empty());
        // All three cases share the deferral wording, so the message does not tell them apart;
        // availabilityOutcome does.
        EXPECT_EQ(state.statusMessage,
                  "Murla skipped this rewrite because format-preserving preview reconstruction "
                  "is deferred.");
    }
}

} // namespace
} // namespace murla
