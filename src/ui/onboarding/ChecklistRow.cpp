/*
 * Shows one setup row: a tinted symbol, a title with a short status beside it, a wrapping detail
 * line and an optional button, all on a faint rounded background. The constructor builds the fixed
 * widget tree with the button hidden; setInputs then fills it and can be called on every page
 * refresh, since label texts, button title and button icon are replaced only when they differ. The
 * click handler is connected once and runs whichever action the latest setInputs stored.
 */
#include "ui/onboarding/ChecklistRow.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/design/SymbolLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

void setTextIfChanged(QLabel* label, const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (label->text() != value) {
        label->setText(value);
    }
}

void setForeground(QWidget* widget, const QColor& color) {
    // The palette is copied, changed in two roles and set back, so the widget's other colours stay
    // as they were.
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

} // namespace

QColor checklistTintColor(ChecklistTint tint) {
    switch (tint) {
    case ChecklistTint::green:
        return systemGreen();
    case ChecklistTint::orange:
        return systemOrange();
    case ChecklistTint::red:
        return systemRed();
    case ChecklistTint::secondary:
        return secondaryLabel();
    case ChecklistTint::accent:
        return color(MurlaColor::accent);
    }
    // A value that matches no case gets the same quiet colour as secondary.
    return secondaryLabel();
}

ChecklistRow::ChecklistRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);

    // The symbol sits centred in a column 20 wide.
    auto* iconColumn = new QWidget(this);
    iconColumn->setFixedWidth(20);
    auto* iconLayout = new QHBoxLayout(iconColumn);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    icon_ = new SymbolLabel(16, iconColumn);
    iconLayout->addWidget(icon_, 0, Qt::AlignCenter);
    row->addWidget(iconColumn, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(6);
    title_ = new QLabel(this);
    title_->setFont(textStyleFont(TextStyle::callout));
    setForeground(title_, color(MurlaColor::ink));
    status_ = new QLabel(this);
    status_->setFont(textStyleFont(TextStyle::caption2));
    titleLine->addWidget(title_, 0, Qt::AlignVCenter);
    titleLine->addWidget(status_, 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    detail_ = new QLabel(this);
    detail_->setFont(textStyleFont(TextStyle::caption));
    detail_->setWordWrap(true);
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setForeground(detail_, secondaryLabel());
    texts->addWidget(detail_);
    row->addLayout(texts, 1);

    button_ = new QPushButton(this);
    // In a dialog an auto-default button would also answer Return pressed elsewhere; with both
    // flags off it does not.
    button_->setAutoDefault(false);
    button_->setDefault(false);
    button_->setFont(textStyleFont(TextStyle::callout));
    button_->hide();
    connect(button_, &QPushButton::clicked, this, [this] {
        if (action_) {
            // Runs a copy, because the action may lead back to setInputs, which assigns action_
            // and would destroy the function while it is still running.
            auto action = action_;
            action();
        }
    });
    row->addWidget(button_, 0, Qt::AlignVCenter);
}

void ChecklistRow::setInputs(const ChecklistRowInputs& inputs, std::function<void()> action,
                             bool signingIn) {
    inputs_ = inputs;
    action_ = std::move(action);
    const QColor tint = checklistTintColor(inputs.tint);
    icon_->setSymbol(inputs.icon, tint);
    setTextIfChanged(title_, inputs.title);
    setTextIfChanged(status_, inputs.status);
    setForeground(status_, tint);
    setTextIfChanged(detail_, inputs.detail);

    // The button needs both a title and something to run: a title with an empty action shows no
    // button. Its old text and icon then stay in place, unseen.
    const bool showsButton = inputs.actionTitle.has_value() && static_cast<bool>(action_);
    if (showsButton) {
        const QString title = QString::fromStdString(*inputs.actionTitle);
        if (button_->text() != title) {
            button_->setText(title);
            button_->setAccessibleName(title);
        }
        // The symbol's name is kept as a property on the button, because a QIcon cannot be
        // compared with a name; the icon is drawn again only when the name changes.
        if (button_->property("symbolName").toString().toStdString() != inputs.actionIcon) {
            button_->setProperty("symbolName", QString::fromStdString(inputs.actionIcon));
            button_->setIcon(symbolIcon(inputs.actionIcon, color(MurlaColor::ink), 14));
        }
        button_->setEnabled(checklistRowActionEnabled(inputs, signingIn));
    }
    button_->setVisible(showsButton);
    setAccessibleName(QString::fromStdString(inputs.title));
}

QPushButton* ChecklistRow::button() const {
    // isVisibleTo asks whether the button would show if the row did, so the answer is right even
    // before the row's window is on screen.
    return button_->isVisibleTo(this) ? button_ : nullptr;
}

void ChecklistRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = QColor::fromRgb(0, 0, 0);
    // The factors multiply to an alpha of 0.03, a black wash of 3 percent.
    fill.setAlphaF(0.5F * 0.06F);
    painter.fillPath(shape, fill);
}

} // namespace murla::ui
