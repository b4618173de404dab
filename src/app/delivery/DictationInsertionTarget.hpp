#pragma once

// Where a dictation started: the application (and, once captured, the field) its text is meant
// for.

#include "platform/Workspace.hpp"

#include <optional>
#include <string>

namespace murla {

struct DictationInsertionTarget {
    RunningApplication app;
    std::string appName;

    // The target of the given application; none without one.
    static std::optional<DictationInsertionTarget>
    capture(const std::optional<RunningApplication>& targetApp) {
        if (!targetApp) {
            return std::nullopt;
        }
        return DictationInsertionTarget{*targetApp, targetApp->name};
    }

    bool operator==(const DictationInsertionTarget&) const = default;
};

} // namespace murla
