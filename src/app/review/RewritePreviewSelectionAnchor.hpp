#pragma once

// Where a captured selection sits on screen, read once at capture: the bounds of its last and
// first characters, of the focused element and of the target's focused window, all in
// accessibility coordinates (origin at the top left of the primary screen, y down).

#include "app/review/RewritePreviewPanelGeometry.hpp"
#include "base/UTF16TextRange.hpp"
#include "platform/Accessibility.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace murla {

struct RewritePreviewSelectionAnchor {
    // Character bounds in probe order; empty when none could be read.
    std::vector<PanelRect> exactRects;
    std::optional<PanelRect> focusedElementRect;
    std::optional<PanelRect> focusedWindowRect;

    // "source=<exact_selection|focused_element|focused_window|unavailable> exact_candidates=<n>".
    std::string diagnosticSummary() const;

    bool operator==(const RewritePreviewSelectionAnchor&) const = default;
};

struct RewritePreviewSelectionAnchorRangePlan {
    // The selection limited to its visible part.
    UTF16TextRange range;
    // One-character ranges whose bounds are read: the last character first, then the first.
    std::vector<UTF16TextRange> probeRanges;

    // None for an empty or negative selection, or one wholly outside the visible range.
    static std::optional<RewritePreviewSelectionAnchorRangePlan>
    make(UTF16TextRange selectedRange, std::optional<UTF16TextRange> visibleRange);

    bool operator==(const RewritePreviewSelectionAnchorRangePlan&) const = default;
};

namespace RewritePreviewSelectionAnchorCapture {

// Reads the anchor of the selection in `focusedElement` (and of the focused window of
// `targetProcessID` when given). Every failed or empty read just contributes nothing; none at all
// yields no anchor. Blocks on accessibility calls: run it where the selection was read.
std::optional<RewritePreviewSelectionAnchor> capture(Accessibility& accessibility,
                                                     const AccessibleElement& focusedElement,
                                                     std::optional<pid_t> targetProcessID);

} // namespace RewritePreviewSelectionAnchorCapture

} // namespace murla
