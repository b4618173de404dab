#pragma once

// The one sign-in form: an e-mail step (address, consent, "Send sign-in code") and a code step
// (code, "Verify and continue", "Use another email"). The state object decides the step and holds
// every input; the card mirrors them, writes the user's edits back, and runs one submission at a
// time. Compact in the onboarding account row, full size in the settings account section.

#include "app/onboarding/SignInCardModel.hpp"
#include "base/async/Task.hpp"
#include "ui/design/CoalescedRefresh.hpp"

#include <QFrame>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace murla {
class MurlaAppState;
} // namespace murla

namespace murla::ui {

class LegalAcceptanceControls;
class SignInTextField;
class SymbolLabel;

// The sign-in flow's three operations. They never throw; their outcome reaches the card through
// the state object's values.
struct EmailCodeSignInActions {
    std::function<Task<void>()> sendEmailCode;
    std::function<Task<void>()> verifyEmailCode;
    std::function<void()> cancelEmailCodeEntry;
};

// The state object's sign-in flows.
EmailCodeSignInActions stateSignInActions(MurlaAppState& appState);

class EmailCodeSignInCard : public QFrame {
    Q_OBJECT

public:
    // `appState` must outlive the card.
    EmailCodeSignInCard(MurlaAppState& appState, EmailCodeSignInActions actions, bool compact,
                        QWidget* parent = nullptr);
    ~EmailCodeSignInCard() override;

    // The primary button and Return in the field: one submission at a time, none while the card
    // cannot submit.
    void submit();
    bool submissionPending() const { return submissionPending_; }
    const SignInCardContent& content() const { return content_; }
    const SignInFocus& focus() const { return focus_; }
    void refreshNow() { refresh_.refreshNow(); }

    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QLabel* captionLabel() const { return caption_; }
    SignInTextField* field() const { return field_; }
    LegalAcceptanceControls* consentControls() const { return consent_; }
    QWidget* errorRow() const { return errorRow_; }
    QLabel* errorLabel() const { return errorText_; }
    QAbstractButton* primaryButton() const { return primary_; }
    QWidget* primaryHolder() const { return primaryHolder_; }
    QWidget* busyIndicator() const { return spinner_; }
    QAbstractButton* useAnotherEmailButton() const { return useAnotherEmail_; }
    double primaryOpacity() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    SignInCardInputs currentInputs() const;
    void refresh();
    void replaceField(SignInField field);
    void finishSubmission();
    friend Task<void> runSignInSubmission(std::function<Task<void>()> operation,
                                          std::shared_ptr<bool> alive, EmailCodeSignInCard* card);

    MurlaAppState& appState_;
    EmailCodeSignInActions actions_;
    bool compact_;
    bool submissionPending_ = false;
    SignInFocus focus_;
    std::optional<bool> shownCodeStep_;
    SignInCardContent content_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QVBoxLayout* column_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QLabel* caption_ = nullptr;
    QWidget* fieldBox_ = nullptr;
    SignInTextField* field_ = nullptr;
    LegalAcceptanceControls* consent_ = nullptr;
    QWidget* errorRow_ = nullptr;
    QLabel* errorText_ = nullptr;
    QWidget* primaryHolder_ = nullptr;
    QAbstractButton* primary_ = nullptr;
    QWidget* spinner_ = nullptr;
    QAbstractButton* useAnotherEmail_ = nullptr;

    CoalescedRefresh refresh_;
};

} // namespace murla::ui
