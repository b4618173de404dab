#pragma once

// Whether a paste may go on waiting for its target while the user looks at another application.

#include <sys/types.h>

#include <optional>
#include <set>

namespace murla {

struct PasteActivationFocusPolicy {
    // Without a permitted set anything goes; with one, the frontmost application must be in it
    // (no frontmost application, or an empty set, refuses).
    static bool allowsContinuation(std::optional<pid_t> observedFrontmostProcessID,
                                   const std::optional<std::set<pid_t>>& permittedProcessIDs) {
        if (!permittedProcessIDs) {
            return true;
        }
        if (!observedFrontmostProcessID || permittedProcessIDs->empty()) {
            return false;
        }
        return permittedProcessIDs->contains(*observedFrontmostProcessID);
    }
};

} // namespace murla
