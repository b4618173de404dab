#pragma once

// Whether a paste that cannot be sent leaves its text on the clipboard for the user to paste by
// hand: one switch for every application, or an allow list of application ids.

#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace murla {

enum class ClipboardFallbackDecision {
    copyForManualPaste,
    leaveClipboardUnchanged,
};

struct ClipboardFallbackPolicy {
    bool isEnabled = false;
    // Trimmed and non-empty; letter case kept as given.
    std::set<std::string, std::less<>> allowedBundleIDs;

    ClipboardFallbackPolicy() = default;
    // Each id is trimmed of white space and line breaks at both ends; blank ones are dropped.
    template <class Range>
    ClipboardFallbackPolicy(bool isEnabled, const Range& allowedBundleIDs) : isEnabled(isEnabled) {
        for (const auto& id : allowedBundleIDs) {
            insertTrimmed(id);
        }
    }

    // No target application is known.
    ClipboardFallbackDecision decisionWhenPasteCannotBeSent() const;
    // `targetBundleID` is the application id; absent when the target has none.
    ClipboardFallbackDecision
    decisionWhenPasteCannotBeSent(std::optional<std::string_view> targetBundleID) const;

    bool operator==(const ClipboardFallbackPolicy&) const = default;

private:
    void insertTrimmed(std::string_view id);
};

} // namespace murla
