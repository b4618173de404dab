/*
 * Computes where the review panel goes and how large it is. Both frame() overloads first bring
 * accessibility rectangles into window coordinates, then placeNear() finds the screen and
 * frameNear() does the arithmetic inside its visible frame. The first entry of the screen list
 * serves as the primary screen, for mirroring and as the default, so callers must keep it first.
 * refreshFrame() handles a panel that is already placed, and rewritePreviewPanelSize() derives the
 * size without looking at position.
 */
#include "app/review/RewritePreviewPanelPlacement.hpp"

#include <algorithm>
#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& stream, const PanelRect& rect) {
    return stream << "(" << rect.x << ", " << rect.y << ", " << rect.width << ", " << rect.height
                  << ")";
}

namespace RewritePreviewPanelPlacement {

namespace {

constexpr PanelRect kDefaultVisibleFrame{0, 0, 1440, 900};

double clamp(double value, double lo, double hi) {
    // The bounds cross when the panel is larger than the space; the lower one then wins, which
    // pins the left or bottom edge. A 720 wide panel in a 700 wide frame at 0 has lo 12 and hi
    // -32, and gets 12.
    return lo > hi ? lo : std::max(lo, std::min(value, hi));
}

std::vector<PanelRect> framesOf(const std::vector<PanelScreen>& screens) {
    std::vector<PanelRect> frames;
    for (const auto& screen : screens) {
        frames.push_back(screen.frame);
    }
    return frames;
}

// Looks the point up in whole frames but returns the visible one, so a point under a dock still
// finds its screen.
std::optional<PanelRect> visibleFrameAt(PanelPoint point, const std::vector<PanelScreen>& screens) {
    for (const auto& screen : screens) {
        if (screen.frame.contains(point)) {
            return screen.visibleFrame;
        }
    }
    return std::nullopt;
}

// The rectangle with the most room above or below it on its screen; the earlier wins ties.
std::optional<PanelRect> preferredAnchor(const std::vector<PanelRect>& rects,
                                         const std::vector<PanelScreen>& screens) {
    std::optional<PanelRect> best;
    double bestRoom = 0;
    for (const auto& rect : rects) {
        const PanelRect v =
            visibleFrameAt(rect.center(), screens).value_or(mainVisibleFrame(screens));
        // For a visible frame from 0 to 900 and a rectangle from 700 to 720, there is 168 above
        // and 688 below, so room is 688.
        const double room =
            std::max(v.maxY() - rect.maxY() - kMargin, rect.minY() - v.minY() - kMargin);
        // Room can be zero or negative when a rectangle nearly fills the screen, so the first one
        // is accepted whatever its room; comparing with the initial 0 alone could leave no anchor.
        if (!best || room > bestRoom) {
            best = rect;
            bestRoom = room;
        }
    }
    return best;
}

// Places next to a rectangle already in window coordinates, or next to the fallback point.
PanelRect placeNear(const std::optional<PanelRect>& windowRect, PanelSize panelSize,
                    PanelPoint fallbackPoint, const std::vector<PanelScreen>& screens) {
    const PanelRect v0 = visibleFrameAt(fallbackPoint, screens).value_or(mainVisibleFrame(screens));
    const PanelRect anchor = windowRect.value_or(PanelRect{fallbackPoint.x, fallbackPoint.y, 0, 0});
    // The anchor's own screen takes priority over the fallback point's. v0 still matters for an
    // anchor centred on no screen, such as a 1 by 1 anchor resting on the top edge of the topmost
    // screen, whose centre lies half a point beyond it.
    const PanelRect v = visibleFrameAt(anchor.center(), screens).value_or(v0);
    return frameNear(anchor, panelSize, v);
}

} // namespace

PanelRect flipped(const PanelRect& rect, const PanelRect& primaryFrame) {
    return {rect.x, primaryFrame.minY() + primaryFrame.maxY() - rect.maxY(), rect.width,
            rect.height};
}

std::optional<PanelRect> normalizeAccessibilityRect(const PanelRect& rect,
                                                    const std::vector<PanelRect>& screenFrames) {
    if (screenFrames.empty()) {
        return std::nullopt;
    }
    const PanelRect flip = flipped(rect, screenFrames.front());
    const auto onAScreen = [&](const PanelRect& candidate) {
        return std::any_of(screenFrames.begin(), screenFrames.end(), [&](const PanelRect& frame) {
            return frame.contains(candidate.center());
        });
    };
    // The order decides ambiguous input: if both readings land on a screen, the rectangle is taken
    // as y-down. With a primary frame from 0 to 900, y 100 and height 20 flip to y 780.
    if (onAScreen(flip)) {
        return flip;
    }
    if (onAScreen(rect)) {
        return rect;
    }
    return std::nullopt;
}

PanelRect mainVisibleFrame(const std::vector<PanelScreen>& screens) {
    return screens.empty() ? kDefaultVisibleFrame : screens.front().visibleFrame;
}

PanelPoint deterministicFallbackPoint(const std::vector<PanelScreen>& screens) {
    const PanelRect v = mainVisibleFrame(screens);
    // y grows upwards here, so the top is maxY. With the default 1440 by 900 frame this gives (24,
    // 836).
    return {v.minX() + 24, v.maxY() - 64};
}

PanelRect frame(const std::optional<RewritePreviewSelectionAnchor>& anchor, PanelSize panelSize,
                PanelPoint fallbackPoint, const std::vector<PanelScreen>& screens) {
    const auto frames = framesOf(screens);
    std::optional<PanelRect> chosen;
    if (anchor) {
        std::vector<PanelRect> exact;
        for (const auto& rect : anchor->exactRects) {
            if (auto normalized = normalizeAccessibilityRect(rect, frames)) {
                exact.push_back(*normalized);
            }
        }
        // Stays empty when no exact rectangle survived normalisation, which lets the element and
        // then the window be tried.
        chosen = preferredAnchor(exact, screens);
        if (!chosen && anchor->focusedElementRect) {
            if (auto e = normalizeAccessibilityRect(*anchor->focusedElementRect, frames)) {
                // Stands for a point on the element's upper edge, 12 in from its left but never
                // past its right edge. Because the anchor is only 1 high, a panel that does not
                // fit above hangs down from that edge over the element instead of going beneath
                // it.
                chosen = PanelRect{std::min(e->minX() + 12, e->maxX()), e->maxY(), 1, 1};
            }
        }
        if (!chosen && anchor->focusedWindowRect) {
            if (auto w = normalizeAccessibilityRect(*anchor->focusedWindowRect, frames)) {
                chosen = PanelRect{std::min(w->minX() + 24, w->maxX()), w->maxY(), 1, 1};
            }
        }
    }
    // The chosen rectangle is in window coordinates already: normalising it a second time would
    // mirror the panel to the other end of the screen.
    return placeNear(chosen, panelSize, fallbackPoint, screens);
}

PanelRect frame(const std::optional<PanelRect>& accessibilityRect, PanelSize panelSize,
                PanelPoint fallbackPoint, const std::vector<PanelScreen>& screens) {
    std::optional<PanelRect> normalized;
    if (accessibilityRect) {
        // A rectangle that lies on no screen leaves this empty, so the panel goes to the fallback
        // point.
        normalized = normalizeAccessibilityRect(*accessibilityRect, framesOf(screens));
    }
    return placeNear(normalized, panelSize, fallbackPoint, screens);
}

PanelRect frameNear(const PanelRect& anchor, PanelSize panelSize, const PanelRect& v) {
    const double w = panelSize.width;
    const double h = panelSize.height;
    const double x = clamp(anchor.minX(), v.minX() + kMargin, v.maxX() - w - kMargin);
    const double top = v.maxY() - h - kMargin;
    const double bottom = v.minY() + kMargin;
    // With a visible frame from 0 to 900 and a 360 high panel, top is 528. An anchor from 700 to
    // 720 asks for 732, which is too high, so the panel goes below at 700 - 360 - 12 = 328.
    double y = anchor.maxY() + kMargin;
    if (y > top) {
        y = anchor.minY() - h - kMargin;
        if (y < bottom) {
            y = bottom;
        }
    }
    // Still needed after the choice above: an anchor lying wholly under or over the visible frame
    // can give a y outside the margins.
    y = clamp(y, bottom, top);
    return {x, y, w, h};
}

PanelRect visibleFrame(const PanelRect& panelFrame, const std::vector<PanelScreen>& screens) {
    return visibleFrameAt({panelFrame.minX() + kMargin, panelFrame.minY() + kMargin}, screens)
        .value_or(mainVisibleFrame(screens));
}

PanelRect refreshFrame(const PanelRect& current, PanelSize panelSize,
                       const std::vector<PanelScreen>& screens) {
    return refreshFrame(
        current, panelSize,
        visibleFrameAt(current.center(), screens).value_or(mainVisibleFrame(screens)));
}

PanelRect refreshFrame(const PanelRect& current, PanelSize panelSize, const PanelRect& v) {
    const double w = panelSize.width;
    const double h = panelSize.height;
    // The origin is the bottom edge, so keeping the top means recomputing y from maxY. A panel at
    // y 300 growing from 360 to 420 high moves to y 240, and its top stays at 660 if the margins
    // allow it.
    return {clamp(current.minX(), v.minX() + kMargin, v.maxX() - w - kMargin),
            clamp(current.maxY() - h, v.minY() + kMargin, v.maxY() - h - kMargin), w, h};
}

} // namespace RewritePreviewPanelPlacement

PanelSize rewritePreviewPanelSize(const RewritePreviewPanelSizeInputs& inputs,
                                  double availableHeight,
                                  const RewritePreviewTextHeightMeasurer& measureTextHeight) {
    constexpr double width = RewritePreviewPanelPlacement::kPanelWidth;
    // This path returns before measureTextHeight is called and does not consult availableHeight.
    if (!inputs.isPreview || !inputs.hasHunks ||
        inputs.displayStyle == DiffPreviewDisplayStyle::replacement) {
        return {width, 360};
    }
    const auto block = [&](InlineRewriteDiffRepresentation representation, double textWidth) {
        return InlineRewriteDiff::height(measureTextHeight(representation, textWidth));
    };
    double content = 0;
    double cap = 0;
    double base = 0;
    double maximum = 0;
    if (inputs.displayStyle == DiffPreviewDisplayStyle::inlineDiff) {
        content = block(InlineRewriteDiffRepresentation::inlined, 676);
        cap = 176;
        base = 200;
        maximum = 420;
    } else {
        // Both texts are measured separately and their heights added, so the cap below applies to
        // the sum, not to each block.
        content = block(InlineRewriteDiffRepresentation::before, 648) +
                  block(InlineRewriteDiffRepresentation::after, 648) + 90;
        cap = 340;
        base = 170;
        maximum = 600;
    }
    // Only the text is capped; the base and the status line's 30 come on top. An inline diff with
    // content 100 and a status message wants 100 + 200 + 30 = 330.
    double desired = std::min(content, cap) + base + (inputs.hasStatusMessage ? 30 : 0);
    const double limit = availableHeight - 24;
    // The minimum beats the available height: with 270 available the limit is 246, yet the panel
    // is 250 high. After this check the limit below cannot push the result under 250.
    if (desired < 250 || limit < 250) {
        return {width, 250};
    }
    return {width, std::min({desired, maximum, limit})};
}

} // namespace murla
