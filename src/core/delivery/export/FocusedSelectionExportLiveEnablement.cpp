/*
 * Works out whether a live export may go ahead: the edit loop's state is gathered into a request,
 * whose conditions are then judged in order to give a single status.
 */
#include "core/delivery/export/FocusedSelectionExportLiveEnablement.hpp"

namespace murla {

FocusedSelectionExportLiveEnablementPlan FocusedSelectionExportLiveEnablementRequestBoundary::plan(
    const FocusedSelectionExportLiveEnablementRequest& request) {
    using S = FocusedSelectionExportLiveEnablementStatus;
    // Ready is what remains when no condition fails. The order decides which failure is reported:
    // with the gate on, an attempt made and authorisation given, a plain-text policy and a
    // terminated target together yield metadataOnlyPolicyRequired.
    S status = S::ready;
    if (!request.featureGateEnabled) {
        status = S::disabled;
    } else if (!request.attemptFocusedSelectionExport) {
        status = S::attemptRequired;
    } else if (request.authorization !=
               FocusedSelectionExportProbeAuthorization::authorizedForCurrentTarget) {
        status = S::explicitAuthorizationRequired;
    } else if (request.richCapturePolicy != RichSelectionCapturePolicy::metadataOnly) {
        status = S::metadataOnlyPolicyRequired;
    } else if (!request.isAccessibilityTrusted) {
        status = S::accessibilityNotTrusted;
    } else if (!request.hasTargetApp) {
        status = S::targetAppRequired;
    } else if (request.isTargetAppTerminated) {
        status = S::targetAppTerminated;
    }
    return {request, status};
}

FocusedSelectionExportLiveEnablementPlan
FocusedSelectionExportLiveEditLoopRequestAssembly::plan(const State& state) {
    // An absent id is passed on as absent, not as an empty string. The view borrows from state,
    // which outlives its use in this call.
    std::optional<std::string_view> bundleID;
    if (state.target.bundleID) {
        bundleID = *state.target.bundleID;
    }
    return FocusedSelectionExportLiveEnablementRequestBoundary::plan({
        .featureGateEnabled = state.featureGateEnabled,
        .attemptFocusedSelectionExport = state.attemptFocusedSelectionExport,
        .authorization = state.permissionState.authorization(bundleID),
        .richCapturePolicy = state.richCapturePolicy,
        .isAccessibilityTrusted = state.isAccessibilityTrusted,
        .hasTargetApp = state.target.hasTargetApp,
        .isTargetAppTerminated = state.target.isTargetAppTerminated,
    });
}

} // namespace murla
