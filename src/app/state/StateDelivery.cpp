// Text delivery into other applications.

#include "app/state/MurlaAppState.hpp"
#include "core/delivery/ClipboardFallbackPolicy.hpp"

namespace murla {

// Whether a paste into `application` that cannot be sent may leave its text on the clipboard:
// the clipboard fallback policy built afresh from the switch and the allow list. Pure.
bool MurlaAppState::allowsClipboardFallback(
    const std::optional<RunningApplication>& application) const {
    const ClipboardFallbackPolicy policy(clipboardFallbackEnabled.value(),
                                         clipboardFallbackAllowedBundleIDs.value());
    std::optional<std::string_view> applicationId;
    if (application && !application->applicationId.empty()) {
        applicationId = application->applicationId;
    }
    return policy.decisionWhenPasteCannotBeSent(applicationId) ==
           ClipboardFallbackDecision::copyForManualPaste;
}

} // namespace murla
