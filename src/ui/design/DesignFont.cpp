/*
 * Builds fonts whose pixel height equals the design size, by cancelling the screen's DPI out of
 * the point size. textStyleFont looks up the size of a named style and passes it through
 * designFont, so both routes scale alike.
 */
#include "ui/design/DesignFont.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace murla::ui {

QFont designFont(double points, QFont::Weight weight, FontDesign design) {
    // Only monospaced changes the family; rounded gets the same face as standard.
    QFont font(design == FontDesign::monospaced ? QStringLiteral("DejaVu Sans Mono")
                                                : QStringLiteral("DejaVu Sans"));
    font.setStyleHint(design == FontDesign::monospaced ? QFont::Monospace : QFont::SansSerif);
    // Qt turns points into pixels with the screen's logical DPI; undo that so the pixel size
    // equals the design size, fractions included (setPixelSize takes whole pixels only).
    double dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInchY();
    }
    // At 96 DPI a size of 13 becomes 9.75 points, at 120 DPI 7.8; both come out as 13 pixels.
    font.setPointSizeF(points * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

double textStylePointSize(TextStyle style) {
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
        return 13;
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::footnote:
        return 10;
    case TextStyle::caption:
        return 10;
    case TextStyle::caption2:
        return 10;
    }
    // Reached only by a value outside the enum.
    return 13;
}

QFont textStyleFont(TextStyle style, std::optional<QFont::Weight> weight) {
    const QFont::Weight fallback = style == TextStyle::headline ? QFont::DemiBold : QFont::Normal;
    return designFont(textStylePointSize(style), weight.value_or(fallback));
}

} // namespace murla::ui
