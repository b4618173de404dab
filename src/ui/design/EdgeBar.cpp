/*
 * Paints a bar 4 wide with corners of radius 2, half that width, so each end becomes a half
 * circle.
 */
#include "ui/design/EdgeBar.hpp"

#include <QPainter>
#include <QPainterPath>

namespace murla::ui {

EdgeBar::EdgeBar(QColor fill, QWidget* parent) : QWidget(parent), fill_(fill) {
    setFixedWidth(4);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
}

void EdgeBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath bar;
    bar.addRoundedRect(QRectF(rect()), 2, 2);
    painter.fillPath(bar, fill_);
}

} // namespace murla::ui
