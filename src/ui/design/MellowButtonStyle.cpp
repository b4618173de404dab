/*
 * Paints a push button whose colours and measures come from MellowButtonStyle and whose press is
 * eased by an animation. Pressing or releasing starts the animation, each step goes through
 * applyPressProgress, and that stores the progress, recolours the shadow and asks for a repaint.
 * paintEvent then reads the stored progress for the scale. Changes of the enabled state or the
 * content opacity pass through applyPressProgress as well, because the shadow's colour lives in
 * the effect and not in the painting code.
 */
#include "ui/design/MellowButtonStyle.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"

#include <QEasingCurve>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace murla::ui {

namespace {

constexpr int kSymbolSide = 14;
constexpr int kSymbolSpacing = 6;
// Disabled buttons draw faded, as the system does.
constexpr double kDisabledOpacity = 0.45;

} // namespace

QColor MellowButtonStyle::background(bool pressed) const {
    switch (kind) {
    case MellowButtonKind::primary:
        return color(pressed ? MurlaColor::accent2 : MurlaColor::accent);
    case MellowButtonKind::outline:
        return color(pressed ? MurlaColor::bg2 : MurlaColor::card);
    case MellowButtonKind::ghost:
        return pressed ? color(MurlaColor::bg2) : QColor(Qt::transparent);
    }
    return {};
}

QColor MellowButtonStyle::foreground() const {
    switch (kind) {
    case MellowButtonKind::primary:
        return color(MurlaColor::card);
    case MellowButtonKind::outline:
        return color(MurlaColor::ink);
    case MellowButtonKind::ghost:
        return color(MurlaColor::inkSoft);
    }
    return {};
}

std::optional<QColor> MellowButtonStyle::border() const {
    if (kind == MellowButtonKind::outline) {
        return color(MurlaColor::ruleStrong);
    }
    return std::nullopt;
}

double MellowButtonStyle::shadowOpacity(bool pressed) const {
    if (kind != MellowButtonKind::primary) {
        return 0;
    }
    return pressed ? 0.18 : 0.28;
}

double MellowButtonStyle::horizontalPadding() const {
    return kind == MellowButtonKind::ghost ? 10 : 14;
}

QColor MellowButtonStyle::focusRing() const {
    return kind == MellowButtonKind::primary ? color(MurlaColor::card) : color(MurlaColor::accent);
}

MellowButton::MellowButton(MellowButtonKind kind, const QString& text, QWidget* parent)
    : QAbstractButton(parent), style_{kind} {
    setText(text);
    setAccessibleName(text);
    setFont(designFont(MellowButtonStyle::kFontPointSize, QFont::DemiBold));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    animation_ = new QVariantAnimation(this);
    animation_->setDuration(MellowButtonStyle::kAnimationMilliseconds);
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { applyPressProgress(value.toDouble()); });
    connect(this, &QAbstractButton::pressed, this, [this] { animatePress(true); });
    connect(this, &QAbstractButton::released, this, [this] { animatePress(false); });

    if (kind == MellowButtonKind::primary) {
        // The shadow spills outside the button as a soft drop shadow; the effect draws it there.
        shadow_ = new QGraphicsDropShadowEffect(this);
        shadow_->setBlurRadius(MellowButtonStyle::kShadowRadius);
        shadow_->setOffset(0, MellowButtonStyle::kShadowOffsetY);
        setGraphicsEffect(shadow_);
        // Gives the effect its first colour; until this call it would keep Qt's default shadow
        // colour.
        applyPressProgress(0);
    }
}

void MellowButton::setContentOpacity(double opacity) {
    if (opacity == contentOpacity_) {
        return;
    }
    contentOpacity_ = opacity;
    // Same progress, new opacity: this recomputes the shadow and repaints the button.
    applyPressProgress(pressProgress_);
}

void MellowButton::setSymbol(const std::string& systemName) {
    symbol_ = systemName;
    // A symbol adds 20 to the preferred width, so the parent layout has to ask for the size again.
    updateGeometry();
    update();
}

QSize MellowButton::sizeHint() const {
    const QFontMetricsF metrics(font());
    double width = metrics.horizontalAdvance(text()) + 2 * style_.horizontalPadding();
    if (!symbol_.empty()) {
        width += kSymbolSide + kSymbolSpacing;
    }
    // The taller of text and symbol sets the height. A text 16.3 high gives 16.3 + 16 = 32.3,
    // rounded up to 33 so that nothing is cut off.
    const double height =
        std::max(metrics.height(), double(kSymbolSide)) + 2 * MellowButtonStyle::kVerticalPadding;
    return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

QSize MellowButton::minimumSizeHint() const {
    return sizeHint();
}

void MellowButton::changeEvent(QEvent* event) {
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange) {
        applyPressProgress(pressProgress_);
    }
}

void MellowButton::animatePress(bool down) {
    animation_->stop();
    // Starting from the current progress lets a quick release turn back from, say, 0.4 without a
    // jump to 1 first.
    animation_->setStartValue(pressProgress_);
    animation_->setEndValue(down ? 1.0 : 0.0);
    animation_->start();
}

void MellowButton::applyPressProgress(double progress) {
    pressProgress_ = progress;
    if (shadow_) {
        const double released = style_.shadowOpacity(false);
        const double pressed = style_.shadowOpacity(true);
        // A straight blend: halfway through a press the opacity is 0.28 - 0.10 * 0.5 = 0.23, and a
        // disabled button brings that down to about 0.10.
        double opacity = released + (pressed - released) * progress;
        if (!isEnabled()) {
            opacity *= kDisabledOpacity;
        }
        shadow_->setColor(color(MurlaColor::accent, opacity * contentOpacity_));
    }
    update();
}

void MellowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(contentOpacity_ * (isEnabled() ? 1.0 : kDisabledOpacity));
    // The fill follows the press state at once; the scale and the shadow ease into it.
    const bool pressed = isDown();
    const QRectF bounds = QRectF(rect());
    const double scale = 1.0 - (1.0 - MellowButtonStyle::kPressedScale) * pressProgress_;
    // Moving the origin to the centre and back makes the button shrink towards its middle. At 0.98
    // a button 100 wide draws 1 unit in from each side, while its geometry stays the same.
    painter.translate(bounds.center());
    painter.scale(scale, scale);
    painter.translate(-bounds.center());

    QPainterPath shape;
    const auto border = style_.border();
    const QRectF body = border ? bounds.adjusted(0.5, 0.5, -0.5, -0.5) : bounds;
    shape.addRoundedRect(body, MellowButtonStyle::kCornerRadius, MellowButtonStyle::kCornerRadius);
    painter.fillPath(shape, style_.background(pressed));
    if (border) {
        painter.setPen(QPen(*border, 1));
        painter.drawPath(shape);
    }
    if (hasFocus()) {
        painter.setPen(QPen(style_.focusRing(), 2));
        painter.setBrush(Qt::NoBrush);
        // The 2 wide ring sits 2 in from the edge and so covers 1 to 3; taking the same 2 off the
        // corner radius keeps its corners concentric with the body's.
        painter.drawRoundedRect(bounds.adjusted(2, 2, -2, -2), MellowButtonStyle::kCornerRadius - 2,
                                MellowButtonStyle::kCornerRadius - 2);
    }

    const QColor foreground = style_.foreground();
    const QFontMetricsF metrics(font());
    const double textWidth = metrics.horizontalAdvance(text());
    const double contentWidth = textWidth + (symbol_.empty() ? 0 : kSymbolSide + kSymbolSpacing);
    // Symbol and text are centred as one block. With 100 of width, text of 40 and a symbol, the
    // block is 60 wide: the symbol starts at 20 and the text at 40.
    double x = bounds.center().x() - contentWidth / 2;
    if (!symbol_.empty()) {
        const QPixmap glyph = symbolGlyph(symbol_, foreground, kSymbolSide, devicePixelRatioF());
        painter.drawPixmap(QPointF(x, bounds.center().y() - kSymbolSide / 2.0), glyph);
        x += kSymbolSide + kSymbolSpacing;
    }
    painter.setPen(foreground);
    painter.setFont(font());
    // The extra unit of width keeps rounding from clipping the last letter.
    painter.drawText(QRectF(x, bounds.top(), textWidth + 1, bounds.height()),
                     Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace murla::ui
