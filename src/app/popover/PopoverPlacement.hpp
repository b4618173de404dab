#pragma once

// Where the tray popover sits on the screen, as plain numbers: the popover window only applies
// them. Rectangles are in the screen's logical pixels, y growing downward, as the desktop gives
// the tray icon's geometry and a screen's free area.

#include <iosfwd>

namespace murla {

struct PopoverRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    // The far edges are exclusive: a rectangle at x 0 and 340 wide ends at 340.
    int right() const { return x + width; }
    int bottom() const { return y + height; }
    // The middle pixel, the upper-left one of the middle two on an even side.
    int centerX() const { return x + (width - 1) / 2; }
    int centerY() const { return y + (height - 1) / 2; }

    bool operator==(const PopoverRect&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const PopoverRect& rect);

namespace popover_placement {

// Between the tray icon and the popover.
inline constexpr int kGap = 4;

// Where a popover `width` by `height` opens for a tray icon at `anchor` on a screen whose free
// area is `available`: centred under the icon, or above it when the icon sits in the lower half
// of the screen (a panel at the bottom), kept inside the free area.
PopoverRect opening(int width, int height, const PopoverRect& anchor, const PopoverRect& available);

// Where the popover that shows at `shown` goes when its content becomes `contentHeight` tall.
// What the user points at stays put whether the tray is at the top or the bottom: the top edge,
// with the header and the mode picker, keeps its place, and the window never gets shorter while
// it shows (a line that goes leaves its room, so one that comes back moves nothing). Only a
// window that would grow out of the free area moves, up as far as it must, and never above the
// free area's top.
PopoverRect whileShown(const PopoverRect& shown, int contentHeight, const PopoverRect& available);

} // namespace popover_placement

} // namespace murla
