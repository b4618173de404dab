/*
 * Draws the application icon from vector shapes, and offers the result as the fallback behind the
 * icon theme. applicationIcon paints one pixmap for each fixed size instead of shrinking a single
 * large one, then hands the set to QIcon::fromTheme, which uses it when the theme has no icon of
 * that name.
 */
#include "ui/design/ApplicationIcon.hpp"

#include "base/AppPaths.hpp"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <array>

namespace murla::ui {

namespace {

// The sizes a window manager and a task switcher ask for.
constexpr std::array kDrawnSizes{16, 22, 24, 32, 48, 64, 128, 256};

} // namespace

QPixmap drawnApplicationIcon(int size) {
    QPixmap pixmap(size, size);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // Drawn on the 512-unit grid of the icon file in data/icons.
    painter.scale(size / 512.0, size / 512.0);
    QPainterPath face;
    face.addRoundedRect(QRectF(24, 24, 464, 464), 128, 128);
    // The gradient runs over the same 24 to 488 as the face, so both end colours land exactly on
    // its edges.
    QLinearGradient gradient(0, 24, 0, 488);
    gradient.setColorAt(0, QColor(0x5a, 0x8a, 0x5a));
    gradient.setColorAt(1, QColor(0x3d, 0x5f, 0x3d));
    painter.fillPath(face, gradient);

    // Widths are in grid units too: 52 becomes 1.625 pixels in a 16 pixel icon.
    QPen letter(QColor(0xfb, 0xf9, 0xf4), 52, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(letter);
    const std::array<QPointF, 5> m{QPointF(170, 352), QPointF(170, 168), QPointF(256, 276),
                                   QPointF(342, 168), QPointF(342, 352)};
    painter.drawPolyline(m.data(), static_cast<int>(m.size()));

    QPen wave(QColor(0xea, 0xf1, 0xea), 22, Qt::SolidLine, Qt::RoundCap);
    painter.setPen(wave);
    painter.drawLine(QPointF(96, 226), QPointF(96, 294));
    painter.drawLine(QPointF(416, 226), QPointF(416, 294));
    // Painting ends before the pixmap is handed out.
    painter.end();
    return pixmap;
}

QIcon applicationIcon() {
    QIcon drawn;
    for (const int size : kDrawnSizes) {
        drawn.addPixmap(drawnApplicationIcon(size));
    }
    return QIcon::fromTheme(
        QString::fromLatin1(kApplicationId.data(), static_cast<int>(kApplicationId.size())), drawn);
}

} // namespace murla::ui
