/*
 * Carries one rewrite from request to preview result through routed reconstruction, apply
 * availability and preview state, each stage fed by the one before. Diagnostic plans are gathered
 * on the way and handed over with the result. A protection error from reconstruction ends the run
 * before the later stages; otherwise the run ends with a ready preview, an unchanged one, or none
 * to apply. The request builder fills in a plain-text route when the caller has none, and the
 * result constructor drops fields that do not fit the outcome.
 */
#include "core/rewrite/preview/RewritePreviewPipeline.hpp"

#include <string>
#include <utility>

namespace murla {

namespace {

using PipelineOutcome = RewritePreviewPipelineOutcome;
using StateOutcome = RewritePreviewPreviewStateAssemblyOutcome;

// Joins several lambdas into one callable, so that std::visit picks the one matching the type the
// variant holds.
template <class... Visitors> struct Overloaded : Visitors... { using Visitors::operator()...; };
// Deduces the base classes from the lambdas passed in, whose types cannot be written out.
template <class... Visitors> Overloaded(Visitors...) -> Overloaded<Visitors...>;

// The plan the live flow itself would make: plain text, denied at the gate for live editing.
RewritePreviewReconstructionRoutePlan
liveEditingPlainTextPlan(const RewritePreviewReconstructionCapabilityPlan& capabilityPlan) {
    using Source = RewritePreviewFormatPreservingReconstructionSource;
    // Written out by hand, without calling the gate, to match its answer for live editing: denied,
    // no metadata summary, liveEditingDenied. If the gate's answer changes, this has to change
    // with it.
    return {RewritePreviewReconstructionRouteKind::plainText,
            RewritePreviewReconstructionRouteRolloutMode::plainTextOnly,
            Source::liveEditing,
            capabilityPlan.summary(),
            {RewritePreviewFormatPreservingReconstructionDecision::denied, Source::liveEditing,
             std::nullopt,
             RewritePreviewFormatPreservingReconstructionDenialReason::liveEditingDenied},
            RewritePreviewReconstructionRouteDenialReason::liveEditingUsesPlainText};
}

} // namespace

RewritePreviewPipelineNoApplyReason rewritePreviewPipelineNoApplyReason(
    RewritePreviewRoutedApplyAvailabilityOutcome availabilityOutcome) {
    return availabilityOutcome ==
                   RewritePreviewRoutedApplyAvailabilityOutcome::formatPreservingDeferredNoApply
               ? RewritePreviewPipelineNoApplyReason::formatPreservingDeferred
               : RewritePreviewPipelineNoApplyReason::plainTextPreviewMissing;
}

std::string_view activityKind(const RewritePreviewPipelineDiagnosticPlan& plan) {
    // There is no catch-all lambda, so a new case in the variant does not compile until it is
    // given a kind here. The returned views point at string literals and outlive the plan.
    return std::visit(
        Overloaded{
            [](const RewritePreviewReconstructionRouteDiagnosticPlan&) -> std::string_view {
                return "rewrite_preview.reconstruction_route";
            },
            [](const RewritePreviewRoutedReconstructionDiagnosticPlan&) -> std::string_view {
                return "rewrite_preview.routed_reconstruction";
            },
            [](const RewritePreviewApplyAvailabilityDiagnosticPlan&) -> std::string_view {
                return "rewrite_preview.apply_availability";
            },
            [](const RewritePreviewReconstructionDiagnosticPlan&) -> std::string_view {
                return "rewrite_preview.reconstruction";
            },
        },
        plan);
}

std::string telemetrySummary(const RewritePreviewPipelineDiagnosticPlan& plan) {
    // The generic lambda asks each case of the variant for a telemetrySummary() of the same return
    // type; a new case without one does not compile.
    return std::visit([](const auto& stagePlan) { return stagePlan.telemetrySummary(); }, plan);
}

RewritePreviewPipelineRequest RewritePreviewPipelineRequestBuilder::request(
    Text originalText, Text rewrittenText, RewritePreviewProtection protection,
    RewritePreviewReconstructionCapabilityPlan capabilityPlan,
    std::optional<RewritePreviewReconstructionRoutePlan> routePlan) const {
    // Noted here because the finished request holds a route plan either way, and could no longer
    // show whether the caller supplied it.
    const bool recordsRouteDiagnostics = routePlan.has_value();
    // Has to run before capabilityPlan is moved into the request below, since the fallback reads
    // its summary.
    auto plan = routePlan ? std::move(*routePlan) : liveEditingPlainTextPlan(capabilityPlan);
    return {std::move(originalText),   std::move(rewrittenText), std::move(protection),
            std::move(capabilityPlan), std::move(plan),          recordsRouteDiagnostics};
}

// Values that do not fit the outcome are dropped silently, and nothing is filled in: noApply given
// without a reason keeps none. Availability, diagnostic plans and message are stored as given for
// any outcome.
RewritePreviewPipelineResult::RewritePreviewPipelineResult(
    PipelineOutcome givenOutcome, RewritePreviewReconstructionRoutePlan plan,
    std::optional<RewritePreviewRoutedApplyAvailabilityResult> availability,
    std::optional<RewritePreviewPreviewStateAssemblyResult> state,
    std::optional<RewritePreviewPipelineNoApplyReason> reason,
    std::optional<RewritePreviewProtectionError> error,
    std::vector<RewritePreviewPipelineDiagnosticPlan> plans, std::optional<Text> message)
    : outcome(givenOutcome), routePlan(std::move(plan)), applyAvailability(std::move(availability)),
      previewState(givenOutcome == PipelineOutcome::failClosed ? std::nullopt : std::move(state)),
      noApplyReason(givenOutcome == PipelineOutcome::noApply ? reason : std::nullopt),
      protectionError(givenOutcome == PipelineOutcome::failClosed ? std::move(error)
                                                                  : std::nullopt),
      diagnosticPlans(std::move(plans)), userMessage(std::move(message)) {}

// Judges by the preview state and does not look at the pipeline outcome. A result built as
// failClosed answers false because its constructor dropped the state.
bool RewritePreviewPipelineResult::isPreviewAvailable() const {
    return previewState && previewState->outcome != StateOutcome::noApply &&
           previewState->previewText.has_value();
}

RewritePreviewPipelineResult
RewritePreviewPipelineBoundary::run(const RewritePreviewPipelineRequest& request) const {
    // Optional only so that it can be assigned inside the try and used after it; past the catch it
    // holds a value.
    std::optional<RewritePreviewRoutedReconstructionResult> routed;
    try {
        routed = routedReconstructor.reconstruct(request.rewrittenText, request.protection,
                                                 request.capabilityPlan, request.routePlan);
    } catch (const RewritePreviewProtectionError& error) {
        // Leaves before availability and preview state are worked out, so no preview is made from
        // a rewrite that failed protection.
        return failClosedResult(request, error);
    }

    std::vector<RewritePreviewPipelineDiagnosticPlan> plans;
    // With a supplied route the plans run route, routed reconstruction, availability and, for a
    // ready preview, reconstruction. Without one the list starts at availability.
    if (request.recordsRouteDiagnostics) {
        plans.emplace_back(routeDiagnosticRecorder.plan(request.routePlan));
        plans.emplace_back(routedDiagnosticRecorder.successPlan(*routed));
    }

    auto availability = applyAvailabilityBoundary.availability({*routed});
    plans.emplace_back(applyAvailabilityDiagnosticRecorder.plan(availability));

    auto state = previewStateBoundary.state(
        previewStateRequestBuilder.request(request.originalText, availability));

    // All three conditions are needed for a ready preview, and the last one also guards the
    // dereference of plainTextResult just below.
    if (state.outcome != StateOutcome::noApply && state.previewText &&
        availability.plainTextResult) {
        plans.emplace_back(
            reconstructionDiagnosticRecorder.successPlan(*availability.plainTextResult));
        // The state has already passed the noApply test, so any outcome other than
        // noChangesPreviewReady counts as an ordinary ready preview.
        const auto outcome = state.outcome == StateOutcome::noChangesPreviewReady
                                 ? PipelineOutcome::noChangesPreviewReady
                                 : PipelineOutcome::previewReady;
        return {outcome,      request.routePlan, std::move(availability), std::move(state),
                std::nullopt, std::nullopt,      std::move(plans),        std::nullopt};
    }

    // Reason and message are taken out before the return. A braced list is evaluated left to
    // right, so reading them inside it would happen after availability and state had been moved
    // from.
    const auto reason = rewritePreviewPipelineNoApplyReason(availability.outcome);
    // A copy, because the state goes into the result whole and keeps its own message.
    auto message = state.statusMessage;
    return {PipelineOutcome::noApply,
            request.routePlan,
            std::move(availability),
            std::move(state),
            reason,
            std::nullopt,
            std::move(plans),
            std::move(message)};
}

// Builds the closed result from the request and the error alone, so it does not depend on anything
// the run had worked out.
RewritePreviewPipelineResult RewritePreviewPipelineBoundary::failClosedResult(
    const RewritePreviewPipelineRequest& request,
    const RewritePreviewProtectionError& protectionError) const {
    // The reconstruction plan leads here, ahead of the route plans.
    std::vector<RewritePreviewPipelineDiagnosticPlan> plans;
    plans.emplace_back(reconstructionDiagnosticRecorder.failClosedPlan(
        request.capabilityPlan.summary(), protectionError));
    // With a supplied route this makes three plans: reconstruction, route, routed reconstruction.
    // Without one only the first is recorded. There is no availability plan, as that stage was not
    // reached.
    if (request.recordsRouteDiagnostics) {
        plans.emplace_back(routeDiagnosticRecorder.plan(request.routePlan));
        plans.emplace_back(
            routedDiagnosticRecorder.failClosedPlan(request.routePlan, protectionError));
    }
    // Availability, preview state and no-apply reason are left empty; the error says what
    // happened, while the user sees a fixed sentence and not the error's own text.
    return {PipelineOutcome::failClosed,
            request.routePlan,
            std::nullopt,
            std::nullopt,
            std::nullopt,
            protectionError,
            std::move(plans),
            Text(std::string(RewritePreviewPipelineResult::protectedReferencesChangedUserMessage))};
}

} // namespace murla
