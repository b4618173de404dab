#pragma once

// Whether the writing action may try the focused-selection export on the selection in front of
// it: the facts of the moment become one request and one status, the first unmet condition or
// ready. Pure.

#include "base/Enum.hpp"
#include "core/capture/RichSelectionCapturePolicy.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveCaptureOptionsGate.hpp"
#include "core/delivery/export/FocusedSelectionExportPermissionState.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>

namespace murla {

// In the order they are judged.
enum class FocusedSelectionExportLiveEnablementStatus {
    disabled,
    attemptRequired,
    explicitAuthorizationRequired,
    metadataOnlyPolicyRequired,
    accessibilityNotTrusted,
    targetAppRequired,
    targetAppTerminated,
    ready,
};

template <> struct EnumTable<FocusedSelectionExportLiveEnablementStatus> {
    using S = FocusedSelectionExportLiveEnablementStatus;
    static constexpr std::array entries{
        EnumEntry{S::disabled, "disabled"},
        EnumEntry{S::attemptRequired, "attempt_required"},
        EnumEntry{S::explicitAuthorizationRequired, "explicit_authorization_required"},
        EnumEntry{S::metadataOnlyPolicyRequired, "metadata_only_policy_required"},
        EnumEntry{S::accessibilityNotTrusted, "accessibility_not_trusted"},
        EnumEntry{S::targetAppRequired, "target_app_required"},
        EnumEntry{S::targetAppTerminated, "target_app_terminated"},
        EnumEntry{S::ready, "ready"},
    };
};

struct FocusedSelectionExportLiveEnablementRequest {
    bool featureGateEnabled = false;
    bool attemptFocusedSelectionExport = false;
    FocusedSelectionExportProbeAuthorization authorization =
        FocusedSelectionExportProbeAuthorization::notAuthorized;
    RichSelectionCapturePolicy richCapturePolicy = RichSelectionCapturePolicy::plainTextOnly;
    bool isAccessibilityTrusted = false;
    bool hasTargetApp = false;
    bool isTargetAppTerminated = false;

    bool operator==(const FocusedSelectionExportLiveEnablementRequest&) const = default;
};

struct FocusedSelectionExportLiveEnablementPlan {
    FocusedSelectionExportLiveEnablementRequest request;
    FocusedSelectionExportLiveEnablementStatus status =
        FocusedSelectionExportLiveEnablementStatus::disabled;

    bool operator==(const FocusedSelectionExportLiveEnablementPlan&) const = default;
};

struct FocusedSelectionExportLiveEnablementRequestBoundary {
    // The first unmet condition wins; the request is carried unchanged.
    static FocusedSelectionExportLiveEnablementPlan
    plan(const FocusedSelectionExportLiveEnablementRequest& request);
};

struct FocusedSelectionExportCopyCommandRequestBuilder {
    struct TargetContext {
        std::optional<std::string> bundleID;
        bool hasTargetApp = false;
        bool isTargetAppTerminated = false;

        bool operator==(const TargetContext&) const = default;
    };
};

struct FocusedSelectionExportLiveEditLoopRequestAssembly {
    struct State {
        bool featureGateEnabled = false;
        bool attemptFocusedSelectionExport = false;
        FocusedSelectionExportPermissionState permissionState;
        FocusedSelectionExportCopyCommandRequestBuilder::TargetContext target;
        bool isAccessibilityTrusted = false;
        RichSelectionCapturePolicy richCapturePolicy = RichSelectionCapturePolicy::plainTextOnly;

        bool operator==(const State&) const = default;
    };

    // Makes the gate for the target once the plan is ready; planning never calls it.
    std::function<FocusedSelectionExportLiveCaptureOptionsGate()> makeGate;

    // The target's authorisation comes from the allow list, as the permission state rules.
    static FocusedSelectionExportLiveEnablementPlan plan(const State& state);
};

} // namespace murla
