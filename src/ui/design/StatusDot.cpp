/*
 * Paints a dot, with a halo under it for two of the three kinds, in a widget of fixed size.
 */
#include "ui/design/StatusDot.hpp"

#include "ui/design/Palette.hpp"

#include <QPainter>

#include <optional>

#include <cmath>

namespace murla::ui {

StatusDot::StatusDot(Kind kind, double size, QWidget* parent)
    : QWidget(parent), kind_(kind), size_(size) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFixedSize(sizeHint());
}

void StatusDot::setKind(Kind kind) {
    kind_ = kind;
    // A repaint is enough, since the space for the halo is reserved for every kind.
    update();
}

QSize StatusDot::sizeHint() const {
    // The 6 is 3 of halo on each side: a dot of 8 takes a square of 14.
    const int side = static_cast<int>(std::ceil(size_ + 6));
    return {side, side};
}

void StatusDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QPointF centre = QRectF(rect()).center();
    MurlaColor dot = MurlaColor::inkGhost;
    std::optional<MurlaColor> halo;
    switch (kind_) {
    case Kind::good:
        dot = MurlaColor::accent;
        halo = MurlaColor::accentSoft;
        break;
    case Kind::warning:
        dot = MurlaColor::garnet;
        halo = MurlaColor::garnetSoft;
        break;
    case Kind::muted:
        break;
    }
    // The halo goes first because the dot is painted over its middle.
    if (halo) {
        painter.setBrush(color(*halo));
        painter.drawEllipse(centre, (size_ + 6) / 2, (size_ + 6) / 2);
    }
    painter.setBrush(color(dot));
    painter.drawEllipse(centre, size_ / 2, size_ / 2);
}

} // namespace murla::ui
