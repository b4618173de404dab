#pragma once

// The facts a copy-command export is asked under, and the plan that says whether the target's
// own Copy command may be sent.

#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/delivery/export/FocusedSelectionExportPermissionState.hpp"

#include <optional>

namespace murla {

struct FocusedSelectionExportCopyCommandTargetState {
    bool hasTargetApp = false;
    bool isTargetAppTerminated = false;

    bool operator==(const FocusedSelectionExportCopyCommandTargetState&) const = default;
};

// What the caller knows when it asks for an export. The default value is the request that never
// exports: no attempt, not authorised, plain text only, not trusted, no target.
struct FocusedSelectionExportCopyCommandPipelineRequest {
    bool attemptFocusedSelectionExport = false;
    FocusedSelectionExportProbeAuthorization authorization =
        FocusedSelectionExportProbeAuthorization::notAuthorized;
    RichSelectionCapturePolicy richCapturePolicy = RichSelectionCapturePolicy::plainTextOnly;
    bool isAccessibilityTrusted = false;
    FocusedSelectionExportCopyCommandTargetState targetState;

    static FocusedSelectionExportCopyCommandPipelineRequest plainTextOnly() { return {}; }

    bool operator==(const FocusedSelectionExportCopyCommandPipelineRequest&) const = default;
};

// The five conditions of a copy command, in the order they are judged.
enum class FocusedSelectionExportCopyCommandDenialReason {
    explicitAuthorizationRequired,
    metadataOnlyPolicyRequired,
    accessibilityNotTrusted,
    targetAppRequired,
    targetAppTerminated,
};

struct FocusedSelectionExportCopyCommandPlan {
    FocusedSelectionExportProbeAuthorization authorization =
        FocusedSelectionExportProbeAuthorization::notAuthorized;
    RichSelectionCapturePolicy richCapturePolicy = RichSelectionCapturePolicy::plainTextOnly;
    bool isAccessibilityTrusted = false;
    FocusedSelectionExportCopyCommandTargetState targetState;
    // The first condition that fails; none when the command may be sent.
    std::optional<FocusedSelectionExportCopyCommandDenialReason> denialReason;

    static FocusedSelectionExportCopyCommandPlan
    make(FocusedSelectionExportProbeAuthorization authorization,
         RichSelectionCapturePolicy richCapturePolicy, bool isAccessibilityTrusted,
         FocusedSelectionExportCopyCommandTargetState targetState);
    // The plan of a request's facts (its attempt switch plays no part here).
    static FocusedSelectionExportCopyCommandPlan
    of(const FocusedSelectionExportCopyCommandPipelineRequest& request);

    bool operator==(const FocusedSelectionExportCopyCommandPlan&) const = default;
};

} // namespace murla
