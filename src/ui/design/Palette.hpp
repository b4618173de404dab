#pragma once

// The application's colours as Qt colours.

#include "app/look/MurlaColor.hpp"

#include <QColor>

namespace murla::ui {

inline QColor color(MurlaColor name) {
    const SrgbColor c = srgb(name);
    return QColor::fromRgb(c.red, c.green, c.blue);
}

// The same colour with an opacity from 0 to 1.
inline QColor color(MurlaColor name, double opacity) {
    QColor c = color(name);
    c.setAlphaF(static_cast<float>(opacity));
    return c;
}

// The desktop's semantic colours the windows use beside the palette (light appearance).
inline QColor systemGreen() {
    return QColor::fromRgb(52, 199, 89);
}
inline QColor systemOrange() {
    return QColor::fromRgb(255, 149, 0);
}
inline QColor systemRed() {
    return QColor::fromRgb(255, 59, 48);
}
// Secondary text: ink at half strength.
inline QColor secondaryLabel() {
    return QColor::fromRgb(0, 0, 0, 128);
}

} // namespace murla::ui
