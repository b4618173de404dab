/*
 * A frameless single-line text field that reports edits, Return and focus changes through
 * callbacks, while its owner sets text, look and enabled state. A focus request is remembered
 * until the field can take it: enabled, visible and in the active window. Each event that may
 * complete these conditions tries the request again.
 */
#include "ui/settings/SignInTextField.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"

#include <QFontDatabase>
#include <QKeyEvent>
#include <QTimer>

namespace murla::ui {

SignInTextField::SignInTextField(QWidget* parent) : QLineEdit(parent) {
    setFrame(false);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setTextMargins(12, 0, 12, 0);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The card's light look whatever the desktop's theme.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Window, Qt::transparent);
    palette.setColor(QPalette::Text, color(MurlaColor::ink));
    palette.setColor(QPalette::Highlight, color(MurlaColor::accent));
    palette.setColor(QPalette::HighlightedText, color(MurlaColor::card));
    palette.setColor(QPalette::PlaceholderText, color(MurlaColor::inkGhost));
    setPalette(palette);
    setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    // textEdited fires for the user's edits but not for setText(), so text set by mirrorText() is
    // not reported back to the owner.
    connect(this, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (onTextEdited) {
            onTextEdited(text.toStdString());
        }
    });
    configure(QString(), QString(), false);
}

void SignInTextField::configure(const QString& placeholder, const QString& label, bool isCode) {
    if (placeholderText() != placeholder) {
        setPlaceholderText(placeholder);
    }
    if (accessibleName() != label) {
        setAccessibleName(label);
    }
    isCode_ = isCode;
    QFont font;
    if (isCode) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPixelSize(16);
        font.setWeight(QFont::Medium);
    } else {
        font = designFont(14);
    }
    // Setting a font triggers a new layout, so repeated calls with the same settings skip it.
    if (this->font() != font) {
        setFont(font);
    }
}

void SignInTextField::setFieldEnabled(bool enabled) {
    enabled_ = enabled;
    setReadOnly(!enabled);
    setEnabled(enabled);
    setFocusPolicy(enabled ? Qt::StrongFocus : Qt::NoFocus);
    setCursor(enabled ? Qt::IBeamCursor : Qt::ArrowCursor);
    // Comes last because a disabled widget cannot take the focus. A request made while the field
    // was disabled is still pending and is met here.
    if (enabled) {
        applyFocusRequest();
    }
}

void SignInTextField::mirrorText(const std::string& text) {
    const QString value = QString::fromStdString(text);
    // setText() moves the cursor to the end and drops the selection and the undo history. When the
    // owner mirrors back the "ab" just typed, the texts match and the cursor stays where it was.
    if (this->text() != value) {
        setText(value);
    }
}

// Passing false withdraws a pending request; it does not take away a focus the field already has.
void SignInTextField::requestFocus(bool focused) {
    focusRequested_ = focused;
    if (focused) {
        applyFocusRequest();
    }
}

void SignInTextField::applyFocusRequest() {
    if (!focusRequested_ || !enabled_ || !isVisible() || window() == nullptr ||
        !window()->isActiveWindow()) {
        return;
    }
    // Cleared before setFocus(), whose onFocusIn callback may make a new request that must not be
    // lost. One request moves the focus once, so a later window activation does not pull it back.
    focusRequested_ = false;
    if (!hasFocus()) {
        setFocus(Qt::OtherFocusReason);
    }
}

QSize SignInTextField::sizeHint() const {
    return {240, 46};
}

void SignInTextField::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Handled here, so it reaches neither a default button nor editingFinished's caller.
        event->accept();
        // Holding Return down submits once, as the repeats are swallowed. The callback runs from a
        // copy, so it may replace onSubmit while it is running.
        if (!event->isAutoRepeat() && onSubmit) {
            auto submit = onSubmit;
            submit();
        }
        return;
    }
    QLineEdit::keyPressEvent(event);
}

void SignInTextField::focusInEvent(QFocusEvent* event) {
    QLineEdit::focusInEvent(event);
    if (onFocusIn) {
        onFocusIn();
    }
}

void SignInTextField::focusOutEvent(QFocusEvent* event) {
    QLineEdit::focusOutEvent(event);
    if (onFocusOut) {
        onFocusOut();
    }
}

bool SignInTextField::event(QEvent* event) {
    const bool handled = QLineEdit::event(event);
    // The window passes its activation down to every visible child as WindowActivate (a child
    // gets no ActivationChange). Applied once the activation has settled: Qt hands the window's
    // focus to its first focusable widget during it.
    if (event->type() == QEvent::WindowActivate) {
        QTimer::singleShot(0, this, [this] { applyFocusRequest(); });
    }
    return handled;
}

void SignInTextField::showEvent(QShowEvent* event) {
    QLineEdit::showEvent(event);
    // Meets a request made before the field was shown, provided its window is already active;
    // otherwise the activation event does it.
    applyFocusRequest();
}

} // namespace murla::ui
