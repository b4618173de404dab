#pragma once

// The single-line field of the sign-in card, for the e-mail address and for the code: no frame,
// no background of its own (the card draws the rounded box), text inset 12 on each side and
// centred, always in the light colours. Return submits; it never ends editing or reaches a
// default button. Focus is asked for through requestFocus() and reported back through the
// callbacks; a request made while the window is not active waits for the window to become
// active (or for the field to be shown).

#include <QLineEdit>

#include <functional>

namespace murla::ui {

class SignInTextField : public QLineEdit {
    Q_OBJECT

public:
    explicit SignInTextField(QWidget* parent = nullptr);

    std::function<void()> onSubmit;
    std::function<void(const std::string& text)> onTextEdited;
    std::function<void()> onFocusIn;
    std::function<void()> onFocusOut;

    // Placeholder, accessible name, code mode (fixed font 16 medium, else 14).
    void configure(const QString& placeholder, const QString& label, bool isCode);
    // Not editable, never focused, arrow cursor while disabled.
    void setFieldEnabled(bool enabled);
    bool isFieldEnabled() const { return enabled_; }
    // Writes the text only when it differs, so the caret stays while the user types.
    void mirrorText(const std::string& text);
    // True asks for keyboard focus (now when the window is active, else later); false withdraws
    // a request not yet applied.
    void requestFocus(bool focused);
    bool hasPendingFocusRequest() const { return focusRequested_; }
    bool isCodeField() const { return isCode_; }

    QSize sizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool event(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void applyFocusRequest();

    bool enabled_ = true;
    bool isCode_ = false;
    bool focusRequested_ = false;
};

} // namespace murla::ui
