#pragma once

// The application's colours as Qt colours.

#include "app/review/MurlaColor.hpp"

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

} // namespace murla::ui
