/*
 * Decides whether text that could not be pasted goes to the clipboard: the switch overrides the
 * allow list, and a target id is trimmed just as the listed ids were, so the two compare alike.
 */
#include "core/delivery/ClipboardFallbackPolicy.hpp"

#include "base/Unicode.hpp"

namespace murla {

void ClipboardFallbackPolicy::insertTrimmed(std::string_view id) {
    std::string trimmed = unicode::trim(id);
    if (!trimmed.empty()) {
        allowedBundleIDs.insert(std::move(trimmed));
    }
}

ClipboardFallbackDecision ClipboardFallbackPolicy::decisionWhenPasteCannotBeSent() const {
    // Without an id there is nothing to look up, so the allow list has no say here.
    return isEnabled ? ClipboardFallbackDecision::copyForManualPaste
                     : ClipboardFallbackDecision::leaveClipboardUnchanged;
}

ClipboardFallbackDecision ClipboardFallbackPolicy::decisionWhenPasteCannotBeSent(
    std::optional<std::string_view> targetBundleID) const {
    if (isEnabled) {
        return ClipboardFallbackDecision::copyForManualPaste;
    }
    if (!targetBundleID) {
        return ClipboardFallbackDecision::leaveClipboardUnchanged;
    }
    const std::string trimmed = unicode::trim(*targetBundleID);
    // The match is exact, so an id differing only in letter case is not found.
    if (trimmed.empty() || !allowedBundleIDs.contains(trimmed)) {
        return ClipboardFallbackDecision::leaveClipboardUnchanged;
    }
    return ClipboardFallbackDecision::copyForManualPaste;
}

} // namespace murla
