/*
 * Computes the popover's rectangle from integers alone: opening places it next to the tray icon,
 * and whileShown adapts the shown rectangle to taller content. If it is taller than the free area,
 * both keep the top edge inside and let the bottom overflow.
 */
#include "app/popover/PopoverPlacement.hpp"

#include <algorithm>
#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& stream, const PopoverRect& rect) {
    return stream << "(" << rect.x << ", " << rect.y << ", " << rect.width << " x " << rect.height
                  << ")";
}

namespace popover_placement {

namespace {

// `value` limited to [low, high]; the low end wins when the range is empty.
int clampLowFirst(int value, int low, int high) {
    // std::clamp would be undefined with low above high, which happens when the popover is larger
    // than the free area.
    return std::max(low, std::min(value, high));
}

} // namespace

PopoverRect opening(int width, int height, const PopoverRect& anchor,
                    const PopoverRect& available) {
    const bool below = anchor.centerY() < available.centerY();
    const int x =
        clampLowFirst(anchor.centerX() - width / 2, available.x, available.right() - width);
    const int y = clampLowFirst(below ? anchor.bottom() + kGap : anchor.y - kGap - height,
                                available.y, available.bottom() - height);
    return {x, y, width, height};
}

PopoverRect whileShown(const PopoverRect& shown, int contentHeight, const PopoverRect& available) {
    PopoverRect frame = shown;
    frame.height = std::max(shown.height, contentHeight);
    // With a free area from 0 to 800, a popover at y 500 growing from 200 to 400 would end at 900,
    // so it moves to y 400.
    if (frame.bottom() > available.bottom()) {
        frame.y = std::max(available.y, available.bottom() - frame.height);
    }
    return frame;
}

} // namespace popover_placement

} // namespace murla
