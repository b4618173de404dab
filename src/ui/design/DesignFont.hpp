#pragma once

// Fonts by design size. One design point is one device-independent pixel, so a 10.5 pt caption
// is 10.5 logical pixels tall whatever the screen's DPI. DejaVu stands in for the system faces.

#include <QFont>

namespace murla::ui {

enum class FontDesign { standard, monospaced, rounded };

QFont designFont(double points, QFont::Weight weight = QFont::Normal,
                 FontDesign design = FontDesign::standard);

} // namespace murla::ui
