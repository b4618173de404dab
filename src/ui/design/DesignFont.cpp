#include "ui/design/DesignFont.hpp"

#include <QGuiApplication>
#include <QScreen>

namespace murla::ui {

QFont designFont(double points, QFont::Weight weight, FontDesign design) {
    QFont font(design == FontDesign::monospaced ? QStringLiteral("DejaVu Sans Mono")
                                                : QStringLiteral("DejaVu Sans"));
    font.setStyleHint(design == FontDesign::monospaced ? QFont::Monospace : QFont::SansSerif);
    // Qt turns points into pixels with the screen's logical DPI; undo that so the pixel size
    // equals the design size, fractions included (setPixelSize takes whole pixels only).
    double dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        dpi = screen->logicalDotsPerInchY();
    }
    font.setPointSizeF(points * 72.0 / dpi);
    font.setWeight(weight);
    return font;
}

} // namespace murla::ui
