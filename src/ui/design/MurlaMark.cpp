/*
 * Paints a rounded square with a centred letter, all sized as fractions of one side length: a side
 * of 50 gives a letter of 26 and corners of 14.
 */
#include "ui/design/MurlaMark.hpp"

#include "ui/design/DesignFont.hpp"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace murla::ui {

MurlaMark::MurlaMark(double size, QColor foreground, QColor background, QWidget* parent)
    : QWidget(parent), size_(size), foreground_(foreground), background_(background) {
    setFixedSize(sizeHint());
    setAccessibleName(QStringLiteral("Murla"));
}

QSize MurlaMark::sizeHint() const {
    // A fractional side rounds the widget up, so 20.5 takes 21, while painting keeps the exact
    // 20.5 and nothing is cut off.
    const int side = static_cast<int>(std::ceil(size_));
    return {side, side};
}

void MurlaMark::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF square(0, 0, size_, size_);
    QPainterPath clip;
    clip.addRoundedRect(square, cornerRadius(), cornerRadius());
    painter.fillPath(clip, background_);
    painter.setClipPath(clip);
    painter.setPen(foreground_);
    painter.setFont(designFont(letterPointSize(), QFont::Bold, FontDesign::rounded));
    painter.drawText(square, Qt::AlignCenter, QStringLiteral("M"));
}

} // namespace murla::ui
