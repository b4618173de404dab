#pragma once

// Where a captured selection shows on screen, for placing the review panel beside it.

#include "platform/Accessibility.hpp"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <vector>

namespace murla {

// Accessibility screen coordinates.
struct RewritePreviewSelectionAnchor {
    std::vector<ScreenRect> exactRects;
    std::optional<ScreenRect> focusedElementRect;
    std::optional<ScreenRect> focusedWindowRect;

    bool operator==(const RewritePreviewSelectionAnchor&) const = default;
};

// Reads the anchor of the selection in `focusedElement` (the target's process id when known);
// none when nothing was found. Blocks like the accessibility calls it makes.
using RewritePreviewSelectionAnchorCapture = std::function<std::optional<RewritePreviewSelectionAnchor>(
    const AccessibleElement& focusedElement, std::optional<pid_t> targetProcessID)>;

} // namespace murla
