#pragma once

// Rectangles of the review panel's placement, in design points. Which coordinate system a value is
// in (accessibility: y down from the primary screen's top; window: y up from its bottom) is said
// where it is used.

#include <iosfwd>

namespace murla {

struct PanelPoint {
    double x = 0;
    double y = 0;

    bool operator==(const PanelPoint&) const = default;
};

struct PanelSize {
    double width = 0;
    double height = 0;

    bool operator==(const PanelSize&) const = default;
};

struct PanelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    PanelPoint center() const { return {x + width / 2, y + height / 2}; }
    // Half-open on the far edges, so two screens side by side never both hold a point.
    bool contains(PanelPoint point) const {
        return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
    }

    bool operator==(const PanelRect&) const = default;
};

// A screen's whole frame and its visible part (without panels and docks).
struct PanelScreen {
    PanelRect frame;
    PanelRect visibleFrame;

    bool operator==(const PanelScreen&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const PanelRect& rect);

} // namespace murla
