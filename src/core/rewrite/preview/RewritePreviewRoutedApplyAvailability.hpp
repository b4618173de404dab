/*
 * Leads from a routed reconstruction result to an apply decision and a diagnostic of it. The
 * boundary takes a request holding the reconstruction result and answers with an outcome, the
 * route plan, the capability summary and, when ready, the plain-text result. Callers ask
 * isApplyAvailable before using previewText. The recorder first reduces the answer to fields
 * without the text and then makes a plan from them. Default values on both sides stand for not
 * available.
 */
#pragma once

// Whether a routed reconstruction may be offered for applying: only a plain-text preview that
// carries its text may; a deferred format-preserving result never may.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"
#include "core/rewrite/preview/RewritePreviewRoutedReconstruction.hpp"
#include "core/rewrite/preview/RewritePreviewStage.hpp"

#include <array>
#include <optional>
#include <string>

namespace murla {

// Carries the whole reconstruction result, because the decision needs its outcome as well as its
// text and the answer repeats its route plan and capability summary.
struct RewritePreviewRoutedApplyAvailabilityRequest {
    RewritePreviewRoutedReconstructionResult reconstructionResult;

    bool operator==(const RewritePreviewRoutedApplyAvailabilityRequest&) const = default;
};

// A plain-text result given with any outcome but plainTextPreviewReady is dropped when built.
struct RewritePreviewRoutedApplyAvailabilityResult {
    // A result nobody filled in does not allow applying.
    RewritePreviewRoutedApplyAvailabilityOutcome outcome =
        RewritePreviewRoutedApplyAvailabilityOutcome::plainTextPreviewMissingNoApply;
    RewritePreviewReconstructionRoutePlan routePlan;
    // Taken from the reconstruction result separately from the route plan, which holds a
    // capability summary of its own.
    RewritePreviewReconstructionCapabilitySummary capabilitySummary;
    // Public like the other fields: assigning another outcome later does not clear it. previewText
    // would then still return the text while isApplyAvailable is false.
    std::optional<RewritePreviewPlainTextReconstructionResult> plainTextResult;

    RewritePreviewRoutedApplyAvailabilityResult() = default;
    // With the last argument left out, a plainTextPreviewReady outcome is stored without a text
    // and isApplyAvailable stays false.
    RewritePreviewRoutedApplyAvailabilityResult(
        RewritePreviewRoutedApplyAvailabilityOutcome outcome,
        RewritePreviewReconstructionRoutePlan routePlan,
        RewritePreviewReconstructionCapabilitySummary capabilitySummary,
        std::optional<RewritePreviewPlainTextReconstructionResult> plainTextResult = std::nullopt);

    // Empty when there is no plain-text result. An empty optional means no preview, which differs
    // from a preview whose text is empty.
    std::optional<Text> previewText() const;
    // The test to make before applying; the outcome alone is not enough, as it may be ready
    // without a text.
    bool isApplyAvailable() const;
    // Gives the outcome and the route plan's line; the preview text is not part of it.
    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewRoutedApplyAvailabilityResult&) const = default;
};

using RewritePreviewRoutedApplyAvailabilityRequestBuilder =
    StageRequestBuilder<RewritePreviewRoutedApplyAvailabilityRequest>;

// Holds no state, so the answer depends on the request alone.
struct RewritePreviewRoutedApplyAvailabilityBoundary {
    RewritePreviewRoutedApplyAvailabilityResult
    availability(const RewritePreviewRoutedApplyAvailabilityRequest& request) const;

    bool operator==(const RewritePreviewRoutedApplyAvailabilityBoundary&) const = default;
};

// --- diagnostics ----------------------------------------------------------------------------

enum class RewritePreviewApplyAvailabilityDiagnosticOutcome {
    // The cases carry the same names as the availability outcomes they are mapped from. A case
    // added there needs one here and a branch in the mapping, or it is recorded as a missing
    // preview.
    plainTextPreviewReady,
    formatPreservingDeferredNoApply,
    plainTextPreviewMissingNoApply,
};

// The two outcomes that rule applying out end in no_apply, so they can be told apart from the
// ready one by the text alone.
template <> struct EnumTable<RewritePreviewApplyAvailabilityDiagnosticOutcome> {
    static constexpr std::array entries{
        EnumEntry{RewritePreviewApplyAvailabilityDiagnosticOutcome::plainTextPreviewReady,
                  "plain_text_preview_ready"},
        EnumEntry{RewritePreviewApplyAvailabilityDiagnosticOutcome::formatPreservingDeferredNoApply,
                  "format_preserving_deferred_no_apply"},
        EnumEntry{RewritePreviewApplyAvailabilityDiagnosticOutcome::plainTextPreviewMissingNoApply,
                  "plain_text_preview_missing_no_apply"},
    };
};

// Holds nothing of the selection or the rewrite.
struct RewritePreviewApplyAvailabilityDiagnosticFields {
    RewritePreviewReconstructionRoutePlan routePlan;
    // Written to JSON under its own key, next to the summary nested in the route plan. The
    // capability part seen in the telemetry line comes from the route plan.
    RewritePreviewReconstructionCapabilitySummary capabilitySummary;
    // The same default as the availability result, so an unfilled record does not claim a ready
    // preview.
    RewritePreviewApplyAvailabilityDiagnosticOutcome outcome =
        RewritePreviewApplyAvailabilityDiagnosticOutcome::plainTextPreviewMissingNoApply;

    // The diagnostic of an availability result, its preview text left out.
    static RewritePreviewApplyAvailabilityDiagnosticFields
    availability(const RewritePreviewRoutedApplyAvailabilityResult& result);

    // The capability summary is not part of the line.
    std::string telemetrySummary() const;

    bool operator==(const RewritePreviewApplyAvailabilityDiagnosticFields&) const = default;
};

using RewritePreviewApplyAvailabilityDiagnosticRequest =
    DiagnosticRequest<RewritePreviewApplyAvailabilityDiagnosticFields>;
using RewritePreviewApplyAvailabilityDiagnosticPlan =
    DiagnosticPlan<RewritePreviewApplyAvailabilityDiagnosticFields>;
using RewritePreviewApplyAvailabilityDiagnosticPlanBuilder =
    DiagnosticPlanBuilder<RewritePreviewApplyAvailabilityDiagnosticFields>;

OrderedJson toJson(const RewritePreviewApplyAvailabilityDiagnosticPlan& plan);
// The route plan, the capability summary and the outcome are all required; there is no optional
// key at this level.
void fromJson(const JsonReader& reader, RewritePreviewApplyAvailabilityDiagnosticPlan& plan);

struct RewritePreviewApplyAvailabilityDiagnosticRecorder
    : DiagnosticRecorder<RewritePreviewApplyAvailabilityDiagnosticFields> {
    RewritePreviewApplyAvailabilityDiagnosticPlan
    plan(const RewritePreviewRoutedApplyAvailabilityResult& availability) const {
        // The reduction to fields comes before the request is made, so the preview text does not
        // reach the request or the plan.
        return record(RewritePreviewApplyAvailabilityDiagnosticRequest(
            RewritePreviewApplyAvailabilityDiagnosticFields::availability(availability)));
    }

    bool operator==(const RewritePreviewApplyAvailabilityDiagnosticRecorder&) const = default;
};

} // namespace murla
