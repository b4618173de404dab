/*
 * Draws a language picker as a flat rounded button whose caption, name, code and chevron are child
 * widgets, with a checkable menu behind it. A choice goes out through onNameChosen and
 * onCodeChosen and does not change the shown language here; the owner shows it by calling
 * setStoredLanguage, which updates the labels, the check marks and the accessible description
 * together.
 */
#include "ui/settings/TranslationLanguageMenu.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace murla::ui {

namespace {
// Edits a copy of the widget's palette, so its other colour roles stay as they were.
void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}
} // namespace

TranslationLanguageMenu::TranslationLanguageMenu(const QString& title, TranslationPairSide side,
                                                 QWidget* parent)
    : QToolButton(parent), side_(side) {
    // A press opens the menu at once; the button has no click action of its own.
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextOnly);
    setMinimumWidth(150);
    setAccessibleName(title);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(8);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* caption = new QLabel(title, this);
    caption->setFont(textStyleFont(TextStyle::caption2));
    setForeground(caption, secondaryLabel());
    name_ = new QLabel(this);
    name_->setFont(textStyleFont(TextStyle::callout));
    setForeground(name_, color(MurlaColor::ink));
    texts->addWidget(caption);
    texts->addWidget(name_);
    row->addLayout(texts);
    row->addSpacing(10);
    row->addStretch(1);
    code_ = new QLabel(this);
    code_->setFont(
        designFont(textStylePointSize(TextStyle::caption), QFont::Normal, FontDesign::monospaced));
    setForeground(code_, secondaryLabel());
    row->addWidget(code_);
    auto* chevron = new SymbolLabel(10, this);
    chevron->setSymbol("chevron.down", secondaryLabel());
    row->addWidget(chevron);
    for (QWidget* child : {static_cast<QWidget*>(caption), static_cast<QWidget*>(name_),
                           static_cast<QWidget*>(code_), static_cast<QWidget*>(chevron)}) {
        // Mouse events pass through the labels and the chevron to the button, so a press anywhere
        // on it opens the menu.
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    menu_ = new QMenu(this);
    for (const auto& entry : TranslationLanguageCatalog::options) {
        QAction* action =
            menu_->addAction(QString::fromStdString(TranslationLanguageCatalog::itemTitle(entry)));
        action->setCheckable(true);
        // Built from pointer and length, so the code needs no terminating null. setStoredLanguage
        // reads this data back to find the entry to check.
        action->setData(
            QString::fromLatin1(entry.code.data(), static_cast<int>(entry.code.size())));
        // The entry is captured by copy because the handler runs long after this loop has ended.
        // Either callback may be unset and is then skipped.
        connect(action, &QAction::triggered, this, [this, entry] {
            if (onNameChosen) {
                onNameChosen(std::string(entry.name));
            }
            if (onCodeChosen) {
                onCodeChosen(std::string(entry.code));
            }
        });
    }
    setMenu(menu_);
    // Gives the labels, checks and description a first state before the owner supplies one. It has
    // to come last, since it uses menu_, name_ and code_.
    setStoredLanguage("", "");
}

void TranslationLanguageMenu::setStoredLanguage(const std::string& name, const std::string& code) {
    // What the catalogue resolves for this side is shown and kept, not the raw arguments.
    current_ = TranslationLanguageCatalog::option(name, code, side_);
    const QString shownName = QString::fromStdString(current_.name);
    if (name_->text() != shownName) {
        name_->setText(shownName);
    }
    const QString shownCode = QString::fromStdString(current_.code);
    if (code_->text() != shownCode) {
        code_->setText(shownCode);
    }
    // Every action is set again, so the check on the previous language is cleared as well.
    for (QAction* action : menu_->actions()) {
        action->setChecked(action->data().toString().toStdString() == current_.code);
    }
    setAccessibleDescription(shownName);
}

// The button has no text of its own to measure, so the size comes from the inner layout. A layout
// width of 120 becomes 150, while 210 stays 210.
QSize TranslationLanguageMenu::sizeHint() const {
    QSize hint = layout()->sizeHint();
    hint.setWidth(std::max(150, hint.width()));
    return hint;
}

// The base class is not called, so no native frame or menu arrow appears; the child widgets paint
// themselves over this fill.
void TranslationLanguageMenu::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = QColor::fromRgb(0, 0, 0);
    // 0.5 times 0.08 gives an alpha of 0.04, a black tint of 4 percent.
    fill.setAlphaF(0.5F * 0.08F);
    painter.fillPath(shape, fill);
}

} // namespace murla::ui
