/*
 * Decides whether a routed reconstruction can be applied and reduces that decision to diagnostic
 * fields, text and JSON. The boundary looks at the reconstruction's outcome first and at the
 * presence of a plain-text result second; the result constructor then keeps the text for the ready
 * outcome alone. Diagnostics use an enumeration of their own, reached by an explicit mapping, and
 * leave the plain-text result behind.
 */
#include "core/rewrite/preview/RewritePreviewRoutedApplyAvailability.hpp"

#include "base/Json.hpp"

#include <utility>

namespace murla {

namespace {

using AvailabilityOutcome = RewritePreviewRoutedApplyAvailabilityOutcome;
using DiagnosticOutcome = RewritePreviewApplyAvailabilityDiagnosticOutcome;

// Maps by name rather than by a cast, so the two enumerations may be reordered independently. The
// switch has no default branch, which lets a compiler warn when a new case is not handled.
DiagnosticOutcome diagnosticOutcome(AvailabilityOutcome outcome) {
    switch (outcome) {
    case AvailabilityOutcome::plainTextPreviewReady:
        return DiagnosticOutcome::plainTextPreviewReady;
    case AvailabilityOutcome::formatPreservingDeferredNoApply:
        return DiagnosticOutcome::formatPreservingDeferredNoApply;
    case AvailabilityOutcome::plainTextPreviewMissingNoApply:
        return DiagnosticOutcome::plainTextPreviewMissingNoApply;
    }
    // Reached only for a value outside the cases above; it falls back to an outcome that does not
    // allow applying.
    return DiagnosticOutcome::plainTextPreviewMissingNoApply;
}

} // namespace

// Drops the text for the two no-apply outcomes but does not correct the outcome:
// plainTextPreviewReady given without a text stays ready.
RewritePreviewRoutedApplyAvailabilityResult::RewritePreviewRoutedApplyAvailabilityResult(
    AvailabilityOutcome givenOutcome, RewritePreviewReconstructionRoutePlan plan,
    RewritePreviewReconstructionCapabilitySummary summary,
    std::optional<RewritePreviewPlainTextReconstructionResult> plainText)
    : outcome(givenOutcome), routePlan(std::move(plan)), capabilitySummary(std::move(summary)),
      plainTextResult(givenOutcome == AvailabilityOutcome::plainTextPreviewReady
                          ? std::move(plainText)
                          : std::nullopt) {}

// Follows the presence of the plain-text result and does not look at the outcome, so ask
// isApplyAvailable whether the text may be applied.
std::optional<Text> RewritePreviewRoutedApplyAvailabilityResult::previewText() const {
    if (!plainTextResult) {
        return std::nullopt;
    }
    return plainTextResult->previewText;
}

// Both tests are needed, since the constructor accepts a ready outcome without a text, and the
// public fields can be changed after construction.
bool RewritePreviewRoutedApplyAvailabilityResult::isApplyAvailable() const {
    return outcome == AvailabilityOutcome::plainTextPreviewReady && plainTextResult.has_value();
}

std::string RewritePreviewRoutedApplyAvailabilityResult::telemetrySummary() const {
    return "availability=" + std::string(rawValue(outcome)) + " " + routePlan.telemetrySummary();
}

RewritePreviewRoutedApplyAvailabilityResult
RewritePreviewRoutedApplyAvailabilityBoundary::availability(
    const RewritePreviewRoutedApplyAvailabilityRequest& request) const {
    const auto& reconstruction = request.reconstructionResult;
    // Passes the plain-text result along for each outcome and relies on the result constructor to
    // drop it where it does not belong.
    const auto decided = [&](AvailabilityOutcome outcome) {
        return RewritePreviewRoutedApplyAvailabilityResult(outcome, reconstruction.routePlan,
                                                           reconstruction.capabilitySummary(),
                                                           reconstruction.plainTextResult);
    };
    // Tested before the text, so a deferred reconstruction that happens to carry a plain-text
    // result is still not offered for applying.
    if (reconstruction.outcome ==
        RewritePreviewRoutedReconstructionOutcome::formatPreservingDeferred) {
        return decided(AvailabilityOutcome::formatPreservingDeferredNoApply);
    }
    // A plain-text outcome without its text is only ever built by hand; it may not be applied.
    return decided(reconstruction.plainTextResult
                       ? AvailabilityOutcome::plainTextPreviewReady
                       : AvailabilityOutcome::plainTextPreviewMissingNoApply);
}

RewritePreviewApplyAvailabilityDiagnosticFields
RewritePreviewApplyAvailabilityDiagnosticFields::availability(
    const RewritePreviewRoutedApplyAvailabilityResult& result) {
    // The plain-text result is the one part of the availability result not taken over.
    return {result.routePlan, result.capabilitySummary, diagnosticOutcome(result.outcome)};
}

// For a missing text on the plain route the line starts with
// "availability=plain_text_preview_missing_no_apply route=plain_text".
std::string RewritePreviewApplyAvailabilityDiagnosticFields::telemetrySummary() const {
    return "availability=" + std::string(rawValue(outcome)) + " " + routePlan.telemetrySummary();
}

OrderedJson toJson(const RewritePreviewApplyAvailabilityDiagnosticPlan& plan) {
    OrderedJson json = OrderedJson::object();
    json["routePlan"] = toJson(plan.routePlan);
    json["capabilitySummary"] = toJson(plan.capabilitySummary);
    json["outcome"] = jsonEnum(plan.outcome);
    return json;
}

void fromJson(const JsonReader& reader, RewritePreviewApplyAvailabilityDiagnosticPlan& plan) {
    // The outcome is taken as stored and not worked out again from the route plan.
    plan = RewritePreviewApplyAvailabilityDiagnosticPlan(
        reader.require<RewritePreviewReconstructionRoutePlan>("routePlan"),
        reader.require<RewritePreviewReconstructionCapabilitySummary>("capabilitySummary"),
        reader.requireEnum<DiagnosticOutcome>("outcome"));
}

} // namespace murla
