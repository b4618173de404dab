/*
 * Runs a rewritten text through one of two stages, picked by the route in its plan, and wraps what
 * comes back in one result type. Both stages call a protection restorer, so an error it raises
 * ends either route before a result exists. The result's accessors look at which stage result was
 * stored, so a caller can read it without knowing the route.
 */
#include "core/rewrite/preview/RewritePreviewRoutedReconstruction.hpp"

#include <utility>

namespace murla {

namespace {

using RoutedOutcome = RewritePreviewRoutedReconstructionOutcome;
using Route = RewritePreviewReconstructionRouteKind;

} // namespace

RewritePreviewPlainTextReconstructionResult
RewritePreviewPlainTextReconstructionBoundary::reconstruct(
    const RewritePreviewPlainTextReconstructionRequest& request) const {
    std::string restored = restorer.restoredPreviewText(request.rewrittenText, request.protection);
    return {Text(std::move(restored)), request.capabilityPlan.summary()};
}

std::string RewritePreviewDeferredFormatReconstructionResult::telemetrySummary() const {
    return "outcome=" + std::string(rawValue(RoutedOutcome::formatPreservingDeferred)) + " " +
           routePlan.telemetrySummary();
}

RewritePreviewDeferredFormatReconstructionResult
RewritePreviewDeferredFormatReconstructionBoundary::reconstruct(
    const RewritePreviewDeferredFormatReconstructionRequest& request) const {
    // Checked first, so a wrong route is reported as invalidRoute even when the placeholders are
    // damaged too.
    if (request.routePlan.route != Route::formatPreservingDeferred) {
        throw RewritePreviewDeferredFormatReconstructionError(
            RewritePreviewDeferredFormatReconstructionError::Case::invalidRoute);
    }
    // Restoring is only the integrity check here; the restored text is not used.
    (void)protectionRestorer.restoredPreviewText(request.rewrittenText, request.protection);
    return {request.routePlan, request.capabilityPlan.summary()};
}

RewritePreviewRoutedReconstructionResult::RewritePreviewRoutedReconstructionResult(
    RoutedOutcome givenOutcome, RewritePreviewReconstructionRoutePlan plan,
    std::optional<RewritePreviewPlainTextReconstructionResult> plainText,
    std::optional<RewritePreviewDeferredFormatReconstructionResult> deferredFormat)
    : outcome(givenOutcome), routePlan(std::move(plan)) {
    if (outcome == RoutedOutcome::plainTextPreviewReady) {
        plainTextResult = std::move(plainText);
    } else {
        // A plain-text result passed with this outcome never reaches its member, so at most one of
        // the two optionals is filled after construction. Both stay empty if the caller passes no
        // matching result.
        deferredFormatResult = std::move(deferredFormat);
    }
}

std::optional<Text> RewritePreviewRoutedReconstructionResult::previewText() const {
    // Tests the optional and not the outcome, because a plain-text outcome can also be built
    // without a stage result.
    if (!plainTextResult) {
        return std::nullopt;
    }
    return plainTextResult->previewText;
}

// The reference points into this object, so it must not outlive the result it was called on.
const RewritePreviewReconstructionCapabilitySummary&
RewritePreviewRoutedReconstructionResult::capabilitySummary() const {
    if (plainTextResult) {
        return plainTextResult->capabilitySummary;
    }
    if (deferredFormatResult) {
        return deferredFormatResult->capabilitySummary;
    }
    return routePlan.capabilitySummary;
}

std::string RewritePreviewRoutedReconstructionResult::telemetrySummary() const {
    return "outcome=" + std::string(rawValue(outcome)) + " " + routePlan.telemetrySummary();
}

RewritePreviewRoutedReconstructionResult RewritePreviewRoutedReconstructionBoundary::reconstruct(
    const RewritePreviewRoutedReconstructionRequest& request) const {
    if (request.routePlan.route == Route::formatPreservingDeferred) {
        auto deferred = deferredFormatReconstructor.reconstruct(
            request.rewrittenText, request.protection, request.capabilityPlan, request.routePlan);
        // Copied, not moved out: deferred goes whole into the result below and still needs its own
        // plan for its telemetrySummary.
        auto plan = deferred.routePlan;
        return {RoutedOutcome::formatPreservingDeferred, std::move(plan), std::nullopt,
                std::move(deferred)};
    }
    // Every route other than formatPreservingDeferred ends here, so a new route kind would be
    // handled as plain text until it gets a branch above.
    return {RoutedOutcome::plainTextPreviewReady, request.routePlan,
            plainTextReconstructor.reconstruct(request.rewrittenText, request.protection,
                                               request.capabilityPlan)};
}

} // namespace murla
