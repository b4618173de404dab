#pragma once

// The application's one button look in three kinds: primary (filled accent with a soft accent
// shadow), outline (card fill with a strong rule border) and ghost (no fill until pressed).
// `MellowButton` is a push button painted by hand in that look.

#include "app/look/MurlaColor.hpp"

#include <QAbstractButton>
#include <QColor>

#include <optional>
#include <string>

class QGraphicsDropShadowEffect;
class QVariantAnimation;

namespace murla::ui {

enum class MellowButtonKind { primary, outline, ghost };

struct MellowButtonStyle {
    MellowButtonKind kind = MellowButtonKind::primary;

    static constexpr double kCornerRadius = 9;
    static constexpr double kFontPointSize = 14;
    static constexpr double kVerticalPadding = 8;
    static constexpr double kPressedScale = 0.98;
    static constexpr int kAnimationMilliseconds = 150;
    static constexpr double kShadowRadius = 10;
    static constexpr double kShadowOffsetY = 5;

    // Clear (alpha 0) for a ghost that is not pressed.
    QColor background(bool pressed) const;
    QColor foreground() const;
    // Absent for the kinds without a border.
    std::optional<QColor> border() const;
    // Opacity of the primary's accent shadow; 0 for the other kinds.
    double shadowOpacity(bool pressed) const;
    double horizontalPadding() const;
    // The ring drawn inside the button while it has the keyboard focus: the accent on the light
    // kinds, the card colour on the accent-filled primary, where an accent ring would vanish.
    QColor focusRing() const;
};

class MellowButton : public QAbstractButton {
    Q_OBJECT

public:
    MellowButton(MellowButtonKind kind, const QString& text, QWidget* parent = nullptr);

    MellowButtonKind kind() const { return style_.kind; }
    // A system symbol drawn before the text, or none.
    void setSymbol(const std::string& systemName);
    // Dims the whole button, its shadow included (1 is as drawn). A graphics effect on a parent
    // cannot do this: it would nest with the button's own shadow effect, and Qt paints nested
    // effects with two painters on one device.
    void setContentOpacity(double opacity);
    double contentOpacity() const { return contentOpacity_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void animatePress(bool down);
    void applyPressProgress(double progress);

    MellowButtonStyle style_;
    std::string symbol_;
    // 0 when released, 1 when pressed, eased in between.
    double pressProgress_ = 0;
    double contentOpacity_ = 1;
    QVariantAnimation* animation_ = nullptr;
    QGraphicsDropShadowEffect* shadow_ = nullptr;
};

} // namespace murla::ui
