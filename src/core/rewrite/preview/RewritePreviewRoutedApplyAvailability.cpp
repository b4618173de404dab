#include "core/rewrite/preview/RewritePreviewRoutedApplyAvailability.hpp"

#include "base/Json.hpp"

#include <utility>

namespace murla {

namespace {

using Outcome = RewritePreviewRoutedApplyAvailabilityOutcome;
using DiagnosticOutcome = RewritePreviewApplyAvailabilityDiagnosticOutcome;

DiagnosticOutcome diagnosticOutcome(Outcome outcome) {
    switch (outcome) {
    case Outcome::plainTextPreviewReady:
        return DiagnosticOutcome::plainTextPreviewReady;
    case Outcome::formatPreservingDeferredNoApply:
        return DiagnosticOutcome::formatPreservingDeferredNoApply;
    case Outcome::plainTextPreviewMissingNoApply:
        return DiagnosticOutcome::plainTextPreviewMissingNoApply;
    }
    return DiagnosticOutcome::plainTextPreviewMissingNoApply;
}

} // namespace

RewritePreviewRoutedApplyAvailabilityResult::RewritePreviewRoutedApplyAvailabilityResult(
    Outcome givenOutcome, RewritePreviewReconstructionRoutePlan plan,
    RewritePreviewReconstructionCapabilitySummary summary,
    std::optional<RewritePreviewPlainTextReconstructionResult> plainText)
    : outcome(givenOutcome), routePlan(std::move(plan)), capabilitySummary(std::move(summary)),
      plainTextResult(givenOutcome == Outcome::plainTextPreviewReady ? std::move(plainText)
                                                                     : std::nullopt) {}

std::optional<Text> RewritePreviewRoutedApplyAvailabilityResult::previewText() const {
    if (!plainTextResult) {
        return std::nullopt;
    }
    return plainTextResult->previewText;
}

bool RewritePreviewRoutedApplyAvailabilityResult::isApplyAvailable() const {
    return outcome == Outcome::plainTextPreviewReady && plainTextResult.has_value();
}

std::string RewritePreviewRoutedApplyAvailabilityResult::telemetrySummary() const {
    return "availability=" + std::string(rawValue(outcome)) + " " + routePlan.telemetrySummary();
}

RewritePreviewRoutedApplyAvailabilityResult
RewritePreviewRoutedApplyAvailabilityBoundary::availability(
    const RewritePreviewRoutedApplyAvailabilityRequest& request) const {
    const auto& reconstruction = request.reconstructionResult;
    const auto decided = [&](Outcome outcome) {
        return RewritePreviewRoutedApplyAvailabilityResult(outcome, reconstruction.routePlan,
                                                           reconstruction.capabilitySummary(),
                                                           reconstruction.plainTextResult);
    };
    if (reconstruction.outcome ==
        RewritePreviewRoutedReconstructionOutcome::formatPreservingDeferred) {
        return decided(Outcome::formatPreservingDeferredNoApply);
    }
    // A plain-text outcome without its text is only ever built by hand; it may not be applied.
    return decided(reconstruction.plainTextResult ? Outcome::plainTextPreviewReady
                                                  : Outcome::plainTextPreviewMissingNoApply);
}

RewritePreviewApplyAvailabilityDiagnosticFields
RewritePreviewApplyAvailabilityDiagnosticFields::availability(
    const RewritePreviewRoutedApplyAvailabilityResult& result) {
    return {result.routePlan, result.capabilitySummary, diagnosticOutcome(result.outcome)};
}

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
    plan = RewritePreviewApplyAvailabilityDiagnosticPlan(
        reader.require<RewritePreviewReconstructionRoutePlan>("routePlan"),
        reader.require<RewritePreviewReconstructionCapabilitySummary>("capabilitySummary"),
        reader.requireEnum<DiagnosticOutcome>("outcome"));
}

} // namespace murla
