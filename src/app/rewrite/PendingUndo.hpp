#pragma once

// An undo offered for a change just applied to another application, until it expires.

#include "base/Dates.hpp"
#include "base/Uuid.hpp"
#include "platform/Workspace.hpp"

#include <optional>
#include <string>

namespace murla {

struct PendingUndo {
    Uuid id; // its identity
    std::optional<RunningApplication> targetApp;
    std::string appName;
    Timestamp expiresAt{};

    bool operator==(const PendingUndo&) const = default;
};

} // namespace murla
