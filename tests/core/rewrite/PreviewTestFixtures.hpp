#pragma once

// Small builders shared by the preview planning and pipeline tests.

#include "core/rewrite/preview/RewritePreviewFormatPreservingReconstruction.hpp"
#include "core/rewrite/preview/RewritePreviewProtection.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionCapabilityPlan.hpp"
#include "core/rewrite/preview/RewritePreviewReconstructionRoutePlan.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla::preview_test {

using Kind = SelectionRepresentationKind;
using Source = RewritePreviewFormatPreservingReconstructionSource;
using Decision = RewritePreviewFormatPreservingReconstructionDecision;
using GateReason = RewritePreviewFormatPreservingReconstructionDenialReason;
using MetadataSummary = RewritePreviewFormatPreservingReconstructionMetadataSummary;
using Route = RewritePreviewReconstructionRouteKind;
using Rollout = RewritePreviewReconstructionRouteRolloutMode;
using RouteReason = RewritePreviewReconstructionRouteDenialReason;
using CapabilityReason = RewritePreviewReconstructionDegradationReason;

inline constexpr auto kPlainTextOnlyMode =
    RewritePreviewReconstructionCapabilityMode::plainTextOnly;

inline RewritePreviewReconstructionCapabilityPlan
capabilityPlan(std::vector<Kind> kinds = {Kind::plainText},
               CapabilityReason reason = CapabilityReason::noRichRepresentation) {
    return {kPlainTextOnlyMode, std::move(kinds), reason};
}

inline RewritePreviewFormatPreservingReconstructionResult gateResult(
    Source source, Decision decision, std::optional<GateReason> reason = std::nullopt,
    std::optional<MetadataSummary> summary = MetadataSummary({Kind::plainText}, false, false)) {
    return {decision, source, std::move(summary), reason};
}

// The plan the live flow makes: plain text, gate denied for live editing.
inline RewritePreviewReconstructionRoutePlan plainTextRoutePlan(
    const RewritePreviewReconstructionCapabilityPlan& capability = capabilityPlan()) {
    return RewritePreviewReconstructionRoutePlanner().plan(
        {capability.summary(),
         gateResult(Source::liveEditing, Decision::denied, GateReason::liveEditingDenied),
         Rollout::plainTextOnly});
}

// The one combination that reaches the deferred route: a non-live helper the gate found eligible
// under the rollout mode that allows it.
inline RewritePreviewReconstructionRoutePlan
deferredRoutePlan(const RewritePreviewReconstructionCapabilityPlan& capability =
                      capabilityPlan({Kind::html}, CapabilityReason::richPayloadReadForbidden)) {
    return RewritePreviewReconstructionRoutePlanner().plan(
        {capability.summary(),
         gateResult(Source::nonLiveHelper, Decision::eligible, std::nullopt,
                    MetadataSummary({Kind::html}, false, false)),
         Rollout::allowDeferredFormatPreserving});
}

// A selection with one link, and model answers that keep, drop or double its placeholder.
inline constexpr const char* kSelection = "see https://example.com/a soon";
inline constexpr const char* kLinkToken = "[[MURLA_PROTECTED_URL_1]]";

inline RewritePreviewProtection linkProtection() {
    return RewritePreviewProtection::prepare(kSelection);
}
inline std::string answer(const char* before, const char* after) {
    return std::string(before) + kLinkToken + after;
}

} // namespace murla::preview_test
