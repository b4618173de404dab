#pragma once

// Rebuilds a rewrite's preview along a planned route in one call: routed reconstruction, apply
// availability, preview state, and one diagnostic plan per stage. Changed protected references
// end the run closed, with nothing shown.

#include "base/Enum.hpp"
#include "base/Text.hpp"
#include "core/rewrite/preview/RewritePreviewPreviewStateAssembly.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionDiagnostics.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedApplyAvailability.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedReconstruction.hpp"

#include <array>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

namespace murla {

enum class RewritePreviewPipelineOutcome {
    previewReady,
    noChangesPreviewReady,
    noApply,
    failClosed,
};

template <> struct EnumTable<RewritePreviewPipelineOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewPipelineOutcome::previewReady, "preview_ready"},
        EnumEntry{RewritePreviewPipelineOutcome::noChangesPreviewReady, "no_changes_preview_ready"},
        EnumEntry{RewritePreviewPipelineOutcome::noApply, "no_apply"},
        EnumEntry{RewritePreviewPipelineOutcome::failClosed, "fail_closed"},
    };
};

enum class RewritePreviewPipelineNoApplyReason {
    formatPreservingDeferred,
    plainTextPreviewMissing,
};

template <> struct EnumTable<RewritePreviewPipelineNoApplyReason> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewPipelineNoApplyReason::formatPreservingDeferred,
                  "format_preserving_deferred"},
        EnumEntry{RewritePreviewPipelineNoApplyReason::plainTextPreviewMissing,
                  "plain_text_preview_missing"},
    };
};

// Only a deferred rebuild is "deferred"; every other availability (even a ready one) that ends
// without a preview counts as the plain-text preview missing.
RewritePreviewPipelineNoApplyReason rewritePreviewPipelineNoApplyReason(
    RewritePreviewRoutedApplyAvailabilityOutcome availabilityOutcome);

// One stage's diagnostic plan; the case tells the activity kind it is logged under.
using RewritePreviewPipelineDiagnosticPlan =
    std::variant<RewritePreviewReconstructionRouteDiagnosticPlan,
                 RewritePreviewRoutedReconstructionDiagnosticPlan,
                 RewritePreviewApplyAvailabilityDiagnosticPlan,
                 RewritePreviewReconstructionDiagnosticPlan>;

// "rewrite_preview.reconstruction_route", "rewrite_preview.routed_reconstruction",
// "rewrite_preview.apply_availability" or "rewrite_preview.reconstruction".
std::string_view activityKind(const RewritePreviewPipelineDiagnosticPlan& plan);
std::string telemetrySummary(const RewritePreviewPipelineDiagnosticPlan& plan);

struct RewritePreviewPipelineRequest {
    Text originalText;
    Text rewrittenText; // still carrying the placeholders `protection` put in
    RewritePreviewProtection protection;
    RewritePreviewReconstructionCapabilityPlan capabilityPlan;
    RewritePreviewReconstructionRoutePlan routePlan;
    bool recordsRouteDiagnostics = false;

    bool operator==(const RewritePreviewPipelineRequest&) const = default;
};

struct RewritePreviewPipelineRequestBuilder {
    // Without a route plan the run follows the live flow's plain-text plan and records no route
    // diagnostics.
    RewritePreviewPipelineRequest
    request(Text originalText, Text rewrittenText, RewritePreviewProtection protection,
            RewritePreviewReconstructionCapabilityPlan capabilityPlan,
            std::optional<RewritePreviewReconstructionRoutePlan> routePlan) const;

    bool operator==(const RewritePreviewPipelineRequestBuilder&) const = default;
};

// Built results keep three rules: no preview state after a fail-closed run, a no-apply reason
// only with noApply, a protection error only with failClosed. Assigning later does not re-apply
// them.
struct RewritePreviewPipelineResult {
    static constexpr std::string_view protectedReferencesChangedUserMessage =
        "Murla skipped this rewrite because protected references changed during rewriting.";

    RewritePreviewPipelineOutcome outcome;
    RewritePreviewReconstructionRoutePlan routePlan;
    std::optional<RewritePreviewRoutedApplyAvailabilityResult> applyAvailability;
    std::optional<RewritePreviewPreviewStateAssemblyResult> previewState;
    std::optional<RewritePreviewPipelineNoApplyReason> noApplyReason;
    std::optional<RewritePreviewProtectionError> protectionError;
    std::vector<RewritePreviewPipelineDiagnosticPlan> diagnosticPlans;
    std::optional<Text> userMessage;

    RewritePreviewPipelineResult(
        RewritePreviewPipelineOutcome outcome, RewritePreviewReconstructionRoutePlan routePlan,
        std::optional<RewritePreviewRoutedApplyAvailabilityResult> applyAvailability,
        std::optional<RewritePreviewPreviewStateAssemblyResult> previewState,
        std::optional<RewritePreviewPipelineNoApplyReason> noApplyReason,
        std::optional<RewritePreviewProtectionError> protectionError,
        std::vector<RewritePreviewPipelineDiagnosticPlan> diagnosticPlans,
        std::optional<Text> userMessage);

    bool isPreviewAvailable() const;

    bool operator==(const RewritePreviewPipelineResult&) const = default;
};

struct RewritePreviewPipelineBoundary {
    RewritePreviewRoutedReconstructor routedReconstructor{};
    RewritePreviewRoutedApplyAvailabilityBoundary applyAvailabilityBoundary{};
    RewritePreviewPreviewStateAssemblyRequestBuilder previewStateRequestBuilder{};
    RewritePreviewPreviewStateAssemblyBoundary previewStateBoundary{};
    RewritePreviewReconstructionRouteDiagnosticRecorder routeDiagnosticRecorder{};
    RewritePreviewRoutedReconstructionDiagnosticRecorder routedDiagnosticRecorder{};
    RewritePreviewApplyAvailabilityDiagnosticRecorder applyAvailabilityDiagnosticRecorder{};
    RewritePreviewReconstructionDiagnosticRecorder reconstructionDiagnosticRecorder{};

    // A RewritePreviewProtectionError becomes a fail-closed result, not an error of the run. Any
    // other failure of the routed reconstruction (a deferred stage handed a plain-text route)
    // is thrown unchanged.
    RewritePreviewPipelineResult run(const RewritePreviewPipelineRequest& request) const;

    RewritePreviewPipelineResult
    failClosedResult(const RewritePreviewPipelineRequest& request,
                     const RewritePreviewProtectionError& protectionError) const;

    bool operator==(const RewritePreviewPipelineBoundary&) const = default;
};

} // namespace murla
