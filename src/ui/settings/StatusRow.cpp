/*
 * Shows one status line as a symbol, a title and a selectable value, all filled from a single
 * content struct. The constructor builds the row without content and fixes the value's colour;
 * setContent then replaces texts, tint and accessible name together and can be called again at any
 * time.
 */
#include "ui/settings/StatusRow.hpp"

#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"

#include <QHBoxLayout>
#include <QLabel>

namespace murla::ui {

QColor statusTintColor(general_pane::StatusTint tint) {
    switch (tint) {
    case general_pane::StatusTint::green:
        return systemGreen();
    case general_pane::StatusTint::orange:
        return systemOrange();
    case general_pane::StatusTint::secondary:
        return secondaryLabel();
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // when a new tint is not handled above.
    return secondaryLabel();
}

StatusRow::StatusRow(QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 2, 0, 2);
    symbol_ = new SymbolLabel(14, this);
    title_ = new QLabel(this);
    value_ = new QLabel(this);
    value_->setWordWrap(true);
    value_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    QPalette valuePalette = value_->palette();
    valuePalette.setColor(QPalette::WindowText, secondaryLabel());
    value_->setPalette(valuePalette);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // The stretch and the value both have factor 1 and share the spare width. The layout alignment
    // is vertical only, so the label fills its cell and its own AlignRight places the text.
    layout->addWidget(value_, 1, Qt::AlignVCenter);
}

void StatusRow::setContent(const general_pane::StatusRowContent& content) {
    content_ = content;
    const QColor tint = statusTintColor(content.tint);
    symbol_->setSymbol(content.symbol, tint);
    title_->setText(QString::fromStdString(content.title));
    QPalette titlePalette = title_->palette();
    titlePalette.setColor(QPalette::WindowText, tint);
    title_->setPalette(titlePalette);
    value_->setText(QString::fromStdString(content.value));
    setAccessibleName(QString::fromStdString(content.title + ", " + content.value));
}

} // namespace murla::ui
