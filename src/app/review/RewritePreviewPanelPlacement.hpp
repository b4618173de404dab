#pragma once

// Where the review panel goes: next to the selection, inside the visible frame of the screen it
// lands on, above the selection when there is room, else below it. Frames are in window
// coordinates (origin at the bottom left of the primary screen, y up), as the placement rules are
// written; `flipped` converts from and to y-down systems (accessibility, Qt).

#include "app/review/DiffPreviewDisplayStyle.hpp"
#include "app/review/InlineRewriteDiff.hpp"
#include "app/review/RewritePreviewPanelGeometry.hpp"
#include "app/review/RewritePreviewSelectionAnchor.hpp"

#include <functional>
#include <optional>
#include <vector>

namespace murla {

namespace RewritePreviewPanelPlacement {

inline constexpr double kMargin = 12;
inline constexpr double kPanelWidth = 720;

// The rectangle mirrored against the primary screen's frame: y' = P.minY + P.maxY - r.maxY. It
// is its own inverse, and turns a y-down rectangle into a y-up one and back.
PanelRect flipped(const PanelRect& rect, const PanelRect& primaryFrame);

// An accessibility rectangle in window coordinates: flipped when the flipped centre lies on a
// screen, else as given when its own centre does (it was in window coordinates already); none
// otherwise and without screens.
std::optional<PanelRect> normalizeAccessibilityRect(const PanelRect& rect,
                                                    const std::vector<PanelRect>& screenFrames);

// The first screen's visible frame, else 0, 0, 1440 by 900.
PanelRect mainVisibleFrame(const std::vector<PanelScreen>& screens);

// 24 points in from the left edge and 64 down from the top of the main visible frame.
PanelPoint deterministicFallbackPoint(const std::vector<PanelScreen>& screens);

// The frame of a panel about to be shown. The anchor's rectangles are normalised once, and the
// one chosen goes straight to the placement near it; without one the panel goes next to the
// fallback point.
PanelRect frame(const std::optional<RewritePreviewSelectionAnchor>& anchor, PanelSize panelSize,
                PanelPoint fallbackPoint, const std::vector<PanelScreen>& screens);

// The same placement for one optional rectangle in accessibility coordinates.
PanelRect frame(const std::optional<PanelRect>& accessibilityRect, PanelSize panelSize,
                PanelPoint fallbackPoint, const std::vector<PanelScreen>& screens);

// Next to a rectangle in window coordinates, inside a visible frame: 12 points above it when it
// fits, else 12 below, else at the bottom margin; x follows the rectangle within the margins.
PanelRect frameNear(const PanelRect& anchor, PanelSize panelSize, const PanelRect& visibleFrame);

// The visible frame of the screen holding the point 12 points inside the frame's bottom-left
// corner; the main visible frame when none does.
PanelRect visibleFrame(const PanelRect& panelFrame, const std::vector<PanelScreen>& screens);

// A panel on screen changing size keeps its top edge, within the margins of its screen.
PanelRect refreshFrame(const PanelRect& current, PanelSize panelSize,
                       const std::vector<PanelScreen>& screens);
PanelRect refreshFrame(const PanelRect& current, PanelSize panelSize,
                       const PanelRect& visibleFrame);

} // namespace RewritePreviewPanelPlacement

// What the panel's size depends on.
struct RewritePreviewPanelSizeInputs {
    // The loop is in preview.
    bool isPreview = false;
    bool hasHunks = false;
    DiffPreviewDisplayStyle displayStyle = DiffPreviewDisplayStyle::inlineDiff;
    bool hasStatusMessage = false;

    bool operator==(const RewritePreviewPanelSizeInputs&) const = default;
};

// The height the laid-out diff text of one representation uses at a width (no insets).
using RewritePreviewTextHeightMeasurer =
    std::function<double(InlineRewriteDiffRepresentation, double width)>;

// 720 wide. A review of a marked diff is as tall as its text needs (capped) plus the card around
// it, at least 250 and at most the style's maximum and the available height less 24; anything
// else is 720 by 360.
PanelSize rewritePreviewPanelSize(const RewritePreviewPanelSizeInputs& inputs,
                                  double availableHeight,
                                  const RewritePreviewTextHeightMeasurer& measureTextHeight);

} // namespace murla
