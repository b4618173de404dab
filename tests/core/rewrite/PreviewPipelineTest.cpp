/*
 * Runs a fixed selection with one link through the rewrite preview pipeline and checks the
 * outcome, messages and diagnostic plans that come back. The run() helper pairs a model answer
 * with link protection, a capability plan and an optional route plan, then passes the request to
 * the boundary. A result ends as ready, unchanged, not applicable or failed closed, and that
 * outcome decides which optional fields are filled. Two tests skip the full run: one hands an
 * error straight to the fail-closed path, the other builds results by hand. Diagnostic plans are
 * compared in order, since planAt() finds them by index.
 */
#include "core/rewrite/preview/RewritePreviewPipeline.hpp"

#include "PreviewTestFixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using namespace preview_test;
using PipelineOutcome = RewritePreviewPipelineOutcome;
using NoApplyReason = RewritePreviewPipelineNoApplyReason;

// The pipeline gives this as the user message, and the state assembly tests expect the same
// wording as the status message of a no-apply state.
constexpr const char* kDeferredMessage =
    "Murla skipped this rewrite because format-preserving preview reconstruction is deferred.";
// Shared by both protection errors, so the user reads the same text whether references changed or
// were invalid; only the error and the diagnostics tell them apart.
constexpr const char* kChangedMessage =
    "Murla skipped this rewrite because protected references changed during rewriting.";

// Reduces the plans to their kind names, so that one vector comparison checks their number, order
// and type together.
std::vector<std::string> kinds(const RewritePreviewPipelineResult& result) {
    std::vector<std::string> out;
    for (const auto& plan : result.diagnosticPlans) {
        out.emplace_back(activityKind(plan));
    }
    return out;
}

// Both steps are checked: at() throws on an index past the end and std::get throws when the plan
// there is of another type, so a reordered list ends the test instead of reading the wrong plan.
// The reference points into the result, which must outlive it.
template <class Plan>
const Plan& planAt(const RewritePreviewPipelineResult& result, std::size_t index) {
    return std::get<Plan>(result.diagnosticPlans.at(index));
}

// Passing std::nullopt as the route leaves the choice to the request builder, which falls back to
// the live default and turns route diagnostics off.
RewritePreviewPipelineResult run(const std::string& rewritten,
                                 std::optional<RewritePreviewReconstructionRoutePlan> route) {
    const auto request = RewritePreviewPipelineRequestBuilder().request(
        kSelection, rewritten, linkProtection(), capabilityPlan(), std::move(route));
    return RewritePreviewPipelineBoundary().run(request);
}

TEST(PreviewPipelineTest, PlainTextRouteWithAChangeIsReady) {
    const auto route = plainTextRoutePlan();
    const auto result = run(answer("See ", " soon."), route);

    EXPECT_EQ(result.outcome, PipelineOutcome::previewReady);
    EXPECT_EQ(result.routePlan, route);
    // Fatal on purpose: the lines below dereference the optional, which would be undefined
    // behaviour on an empty one.
    ASSERT_TRUE(result.previewState);
    EXPECT_EQ(result.previewState->statusMessage, "Preview ready.");
    EXPECT_EQ(result.previewState->previewText, Text("See https://example.com/a soon."));
    EXPECT_TRUE(result.applyAvailability);
    EXPECT_TRUE(result.isPreviewAvailable());
    EXPECT_FALSE(result.userMessage);
    EXPECT_FALSE(result.noApplyReason);
    EXPECT_FALSE(result.protectionError);
    // On success the reconstruction plan comes last, at index 3, whereas a failed run puts it
    // first. The index reads below rely on this order.
    EXPECT_EQ(kinds(result), (std::vector<std::string>{"rewrite_preview.reconstruction_route",
                                                       "rewrite_preview.routed_reconstruction",
                                                       "rewrite_preview.apply_availability",
                                                       "rewrite_preview.reconstruction"}));
    EXPECT_EQ(planAt<RewritePreviewRoutedReconstructionDiagnosticPlan>(result, 1).outcome(),
              RewritePreviewRoutedReconstructionDiagnosticOutcome::plainTextPreviewReady);
    EXPECT_EQ(planAt<RewritePreviewReconstructionDiagnosticPlan>(result, 3).outcome(),
              RewritePreviewReconstructionDiagnosticOutcome::plainTextPreviewReady);
    // The first plan must carry the route that was passed in, so its telemetry has to equal that
    // of the route itself.
    EXPECT_EQ(telemetrySummary(result.diagnosticPlans[0]), route.telemetrySummary());
}

TEST(PreviewPipelineTest, AnAnswerThatRestoresToTheSelectionIsUnchanged) {
    const auto result = run(answer("see ", " soon"), plainTextRoutePlan());
    EXPECT_EQ(result.outcome, PipelineOutcome::noChangesPreviewReady);
    EXPECT_EQ(result.previewState->statusMessage, "Looks good. No changes needed.");
    EXPECT_TRUE(result.isPreviewAvailable());
}

// The answer keeps its token once, so protection has nothing to object to and the refusal comes
// from the route alone. That is why the outcome is noApply and not failClosed.
TEST(PreviewPipelineTest, DeferredRouteCannotBeApplied) {
    const auto route = deferredRoutePlan();
    const auto result = run(answer("See ", " soon."), route);

    EXPECT_EQ(result.outcome, PipelineOutcome::noApply);
    EXPECT_EQ(result.noApplyReason, NoApplyReason::formatPreservingDeferred);
    EXPECT_EQ(result.userMessage, Text(kDeferredMessage));
    // A no-apply result still carries a preview state, with its own no-apply outcome, while a
    // fail-closed result has none. Callers must therefore ask isPreviewAvailable() and not just
    // test whether a state exists.
    ASSERT_TRUE(result.previewState);
    EXPECT_EQ(result.previewState->outcome, RewritePreviewPreviewStateAssemblyOutcome::noApply);
    EXPECT_FALSE(result.isPreviewAvailable());
    // No plain "rewrite_preview.reconstruction" plan is recorded on this path, so the list stops
    // after apply availability.
    EXPECT_EQ(kinds(result), (std::vector<std::string>{"rewrite_preview.reconstruction_route",
                                                       "rewrite_preview.routed_reconstruction",
                                                       "rewrite_preview.apply_availability"}));
    EXPECT_EQ(planAt<RewritePreviewRoutedReconstructionDiagnosticPlan>(result, 1).outcome(),
              RewritePreviewRoutedReconstructionDiagnosticOutcome::formatPreservingDeferred);
}

// "see soon" has lost the link token, so the link cannot be put back. The run must end without a
// preview state or an availability, with or without a route plan.
TEST(PreviewPipelineTest, ChangedProtectedReferencesFailClosed) {
    for (const bool withRoute : {true, false}) {
        SCOPED_TRACE(withRoute ? "with route diagnostics" : "without route diagnostics");
        const auto result =
            run("see soon", withRoute ? std::optional(plainTextRoutePlan()) : std::nullopt);

        // Outcome, error and message are the same in both passes; the route plan only affects
        // which diagnostics are added.
        EXPECT_EQ(result.outcome, PipelineOutcome::failClosed);
        EXPECT_EQ(result.protectionError,
                  RewritePreviewProtectionError(
                      RewritePreviewProtectionError::Case::protectedReferencesChanged));
        EXPECT_FALSE(result.previewState);
        EXPECT_FALSE(result.applyAvailability);
        EXPECT_EQ(result.userMessage, Text(kChangedMessage));
        // The reconstruction plan leads, ahead of the route plans.
        const auto expectedKinds =
            withRoute ? std::vector<std::string>{"rewrite_preview.reconstruction",
                                                 "rewrite_preview.reconstruction_route",
                                                 "rewrite_preview.routed_reconstruction"}
                      : std::vector<std::string>{"rewrite_preview.reconstruction"};
        EXPECT_EQ(kinds(result), expectedKinds);
        EXPECT_EQ(planAt<RewritePreviewReconstructionDiagnosticPlan>(result, 0).failureReason(),
                  RewritePreviewReconstructionDiagnosticFailureReason::protectedReferencesChanged);
        // Index 2 exists only when route diagnostics are recorded. Without them the list holds the
        // reconstruction plan alone, and planAt() would throw.
        if (withRoute) {
            const auto& routed =
                planAt<RewritePreviewRoutedReconstructionDiagnosticPlan>(result, 2);
            EXPECT_EQ(routed.outcome(),
                      RewritePreviewRoutedReconstructionDiagnosticOutcome::failClosed);
            EXPECT_EQ(routed.failureReason(),
                      RewritePreviewRoutedReconstructionDiagnosticFailureReason::
                          protectedReferencesChanged);
        }
    }
}

// The error is given to failClosedResult() directly instead of arising from a run. The message
// stays that of changed references, while the error, the telemetry and the routed plan all keep
// the more exact reason.
TEST(PreviewPipelineTest, InvalidReferencesFailClosedWithTheSameMessage) {
    const auto request = RewritePreviewPipelineRequestBuilder().request(
        kSelection, answer("", ""), linkProtection(), capabilityPlan(), deferredRoutePlan());
    // The request holds a deferred route, yet the result reports the protection error: a failed
    // protection is not turned into a deferral.
    const auto result = RewritePreviewPipelineBoundary().failClosedResult(
        request, RewritePreviewProtectionError(
                     RewritePreviewProtectionError::Case::invalidProtectedReferences));
    EXPECT_EQ(result.protectionError,
              RewritePreviewProtectionError(
                  RewritePreviewProtectionError::Case::invalidProtectedReferences));
    EXPECT_EQ(result.userMessage, Text(kChangedMessage));
    // rfind() with position 0 can only match at the very start, so this is a prefix test. The text
    // after the trailing space is left unchecked.
    EXPECT_EQ(telemetrySummary(result.diagnosticPlans[0])
                  .rfind("outcome=fail_closed failure=invalid_protected_references ", 0),
              0u);
    EXPECT_EQ(
        planAt<RewritePreviewRoutedReconstructionDiagnosticPlan>(result, 2).failureReason(),
        RewritePreviewRoutedReconstructionDiagnosticFailureReason::invalidProtectedReferences);
}

// The builder fills in a full route plan even when none is given, so the pipeline has a route to
// follow, but the flag keeps that default out of the diagnostics.
TEST(PreviewPipelineTest, WithoutARoutePlanTheLiveDefaultIsUsedAndNotRecorded) {
    const auto request = RewritePreviewPipelineRequestBuilder().request(
        kSelection, answer("See ", "."), linkProtection(), capabilityPlan(), std::nullopt);
    EXPECT_FALSE(request.recordsRouteDiagnostics);
    // The metadata summary is passed as std::nullopt because the default gate has none. Leaving
    // the argument out would make the fixture supply a plain-text summary, and the comparison
    // below would fail.
    const auto liveGate = gateResult(Source::liveEditing, Decision::denied,
                                     GateReason::liveEditingDenied, std::nullopt);
    EXPECT_EQ(request.routePlan,
              RewritePreviewReconstructionRoutePlan(
                  Route::plainText, Rollout::plainTextOnly, Source::liveEditing,
                  capabilityPlan().summary(), liveGate, RouteReason::liveEditingUsesPlainText));

    const auto result = RewritePreviewPipelineBoundary().run(request);
    EXPECT_EQ(result.outcome, PipelineOutcome::previewReady);
    // These are the last two of the four kinds of a run with a route; the two route kinds are
    // missing.
    EXPECT_EQ(kinds(result), (std::vector<std::string>{"rewrite_preview.apply_availability",
                                                       "rewrite_preview.reconstruction"}));
}

// The constructor itself drops fields that do not fit the outcome. Each result below is given at
// least one field that contradicts its outcome, to show that it does not survive.
TEST(PreviewPipelineTest, ResultKeepsOnlyWhatBelongsToItsOutcome) {
    const auto route = plainTextRoutePlan();
    const RewritePreviewPreviewStateAssemblyResult state(
        RewritePreviewPreviewStateAssemblyOutcome::previewReady,
        RewritePreviewRoutedApplyAvailabilityOutcome::plainTextPreviewReady, Text("x"), {}, {},
        Text("Preview ready."));
    const auto error = RewritePreviewProtectionError(
        RewritePreviewProtectionError::Case::protectedReferencesChanged);

    // A ready result keeps its state but loses both the no-apply reason and the protection error.
    const RewritePreviewPipelineResult ready(PipelineOutcome::previewReady, route, std::nullopt,
                                             state, NoApplyReason::formatPreservingDeferred, error,
                                             {}, std::nullopt);
    EXPECT_FALSE(ready.noApplyReason);
    EXPECT_FALSE(ready.protectionError);
    EXPECT_TRUE(ready.previewState);

    // The reverse case: given the same state and error, a fail-closed result keeps the error and
    // drops the state, so no preview text can travel with a failure.
    const RewritePreviewPipelineResult closed(PipelineOutcome::failClosed, route, std::nullopt,
                                              state, std::nullopt, error, {}, std::nullopt);
    EXPECT_FALSE(closed.previewState);
    EXPECT_TRUE(closed.protectionError);

    // A no-apply result keeps its reason and drops the error, which belongs to fail-closed
    // results.
    const RewritePreviewPipelineResult noApply(PipelineOutcome::noApply, route, std::nullopt,
                                               std::nullopt, NoApplyReason::plainTextPreviewMissing,
                                               error, {}, std::nullopt);
    EXPECT_FALSE(noApply.protectionError);
    EXPECT_EQ(noApply.noApplyReason, NoApplyReason::plainTextPreviewMissing);
}

// The mapping gives a reason for a ready availability too: it shares plainTextPreviewMissing with
// the missing case, so a caller that ends in no-apply has a reason to report in each of these
// cases.
TEST(PreviewPipelineTest, NoApplyReasonFromAvailability) {
    using Availability = RewritePreviewRoutedApplyAvailabilityOutcome;
    EXPECT_EQ(rewritePreviewPipelineNoApplyReason(Availability::formatPreservingDeferredNoApply),
              NoApplyReason::formatPreservingDeferred);
    EXPECT_EQ(rewritePreviewPipelineNoApplyReason(Availability::plainTextPreviewMissingNoApply),
              NoApplyReason::plainTextPreviewMissing);
    EXPECT_EQ(rewritePreviewPipelineNoApplyReason(Availability::plainTextPreviewReady),
              NoApplyReason::plainTextPreviewMissing);
}

} // namespace
} // namespace murla
