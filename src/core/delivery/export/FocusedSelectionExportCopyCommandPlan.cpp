/*
 * Tests the facts of a copy-command request in a fixed order and returns them together with the
 * first failing condition, or with no reason when the command may be sent.
 */
#include "core/delivery/export/FocusedSelectionExportCopyCommandPlan.hpp"

namespace murla {

FocusedSelectionExportCopyCommandPlan FocusedSelectionExportCopyCommandPlan::make(
    FocusedSelectionExportProbeAuthorization authorization,
    RichSelectionCapturePolicy richCapturePolicy, bool isAccessibilityTrusted,
    FocusedSelectionExportCopyCommandTargetState targetState) {
    using Reason = FocusedSelectionExportCopyCommandDenialReason;
    std::optional<Reason> reason;
    // The chain stops at the first failure: an unauthorised request for a terminated target
    // reports explicitAuthorizationRequired. Termination is looked at only once a target is known
    // to exist.
    if (authorization != FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget) {
        reason = Reason::explicitAuthorizationRequired;
    } else if (richCapturePolicy != RichSelectionCapturePolicy::metadataOnly) {
        reason = Reason::metadataOnlyPolicyRequired;
    } else if (!isAccessibilityTrusted) {
        reason = Reason::accessibilityNotTrusted;
    } else if (!targetState.hasTargetApp) {
        reason = Reason::targetAppRequired;
    } else if (targetState.isTargetAppTerminated) {
        reason = Reason::targetAppTerminated;
    }
    // The facts are kept in a denied plan too. The values are matched by position, so they must
    // follow the order of the struct's members.
    return {authorization, richCapturePolicy, isAccessibilityTrusted, targetState, reason};
}

FocusedSelectionExportCopyCommandPlan FocusedSelectionExportCopyCommandPlan::of(
    const FocusedSelectionExportCopyCommandPipelineRequest& request) {
    return make(request.authorization, request.richCapturePolicy, request.isAccessibilityTrusted,
                request.targetState);
}

} // namespace murla
