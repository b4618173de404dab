#pragma once

// Fonts by design size. One design point is one device-independent pixel, so a 10.5 pt caption
// is 10.5 logical pixels tall whatever the screen's DPI. DejaVu stands in for the system faces.

#include <QFont>

#include <optional>

namespace murla::ui {

enum class FontDesign { standard, monospaced, rounded };

QFont designFont(double points, QFont::Weight weight = QFont::Normal,
                 FontDesign design = FontDesign::standard);

// The desktop's named text styles, at the sizes the design draws them.
enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2,
};

double textStylePointSize(TextStyle style);
// The style's size; the headline is semibold unless another weight is asked for.
QFont textStyleFont(TextStyle style, std::optional<QFont::Weight> weight = std::nullopt);

} // namespace murla::ui
