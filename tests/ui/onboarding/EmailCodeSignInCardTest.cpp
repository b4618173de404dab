// The sign-in card offscreen, over a state object whose send and verify wait until the test's
// virtual clock moves on.

#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "app/state/StateFixture.hpp"
#include "base/async/Sleep.hpp"
#include "support/account/LegalDocuments.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/settings/LegalLinks.hpp"
#include "ui/settings/SignInTextField.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <filesystem>

namespace murla {
namespace {

using namespace std::chrono_literals;
using ui::EmailCodeSignInCard;

// The card gets its actions from this fixture, so no service is contacted. fakeSend() and
// fakeVerify() count their calls and then sleep for a virtual hour. A test prepares the state,
// calls show(), acts on the card, and then uses turn() to see it while the call is pending or
// release() to see the outcome.
class EmailCodeSignInCardTest : public ::testing::Test, protected test::StateFixture {
protected:
    void SetUp() override {
        make();
        // The configuration, an address and the consent are in place before show(), so a test can
        // submit straight away. Tests of a blocked button take the address away again.
        state->authConfig.set(test::signInConfigWith());
        state->clerkEmailInput.set("ada@example.com");
        state->clerkConsentAccepted.set(true);
    }
    void TearDown() override {
        // The card is built over the fixture's state, so it has to go while that state still
        // exists. A test that deletes the host itself must set the pointer to nullptr, or it would
        // be deleted twice.
        delete host;
        turn();
    }

    EmailCodeSignInCard& show(bool compact = true) {
        host = new QWidget();
        auto* layout = new QVBoxLayout(host);
        card = new EmailCodeSignInCard(*state, actions(), compact, host);
        layout->addWidget(card);
        host->resize(compact ? 460 : 520, compact ? 420 : 480);
        host->show();
        host->activateWindow();
        // Keyboard focus is given just to widgets of the active window, so the focus checks depend
        // on this wait. It is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(QTest::qWaitForWindowActive(host));
        turn();
        return *card;
    }

    // The callbacks capture the fixture and not the card, so a call that is already running can
    // finish after the card is deleted.
    ui::EmailCodeSignInActions actions() {
        return {
            .sendEmailCode = [this] { return fakeSend(); },
            .verifyEmailCode = [this] { return fakeVerify(); },
            .cancelEmailCodeEntry =
                [this] {
                    // The address is left as it was, which is why the email field still holds it
                    // after the user goes back. The consent is withdrawn and has to be given
                    // again.
                    state->clerkVerificationCodeInput.set("");
                    state->clerkConsentAccepted.set(false);
                    state->clerkEmailCodeSent.set(false);
                    state->cloudAccountErrorMessage.set("");
                },
        };
    }
    // As the sign-in flow does: busy while it talks to the service, then the outcome.
    Task<void> fakeSend() {
        // Counted before the first suspension, so a repeated call would show up in sends even
        // while the clock stands still.
        ++sends;
        state->cloudAuthState.set(CloudAuthState::signingIn());
        co_await sleepFor(1h);
        // Read after the sleep, so failNext must keep its value until release() has run.
        if (failNext) {
            state->cloudAuthState.set(CloudAuthState::error("The code could not be sent."));
            state->cloudAccountErrorMessage.set("The code could not be sent.");
            co_return;
        }
        state->clerkVerificationCodeInput.set("");
        state->clerkEmailCodeSent.set(true);
        state->cloudAuthState.set(CloudAuthState::signedOut());
    }
    Task<void> fakeVerify() {
        ++verifies;
        // Unlike fakeSend() this leaves cloudAuthState alone, so a second Return during the wait
        // can be refused just by the card's own pending flag.
        co_await sleepFor(1h);
    }

    void turn() {
        // One round can cause work for the next, such as a state change that makes the card post
        // events, so a few rounds are run. Deferred deletes are sent explicitly because
        // processEvents() does not carry them out here.
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    // Lets the pending calls end.
    void release() {
        // The call must have reached its sleep before the clock jumps, or the sleep would start
        // after the jump and not end. Two hours then covers the one hour that the fakes wait.
        turn();
        main.advanceBy(2h);
        turn();
    }
    void pressReturn() { QTest::keyClick(card->field(), Qt::Key_Return); }

    QWidget* host = nullptr;
    EmailCodeSignInCard* card = nullptr;
    int sends = 0;
    int verifies = 0;
    bool failNext = false;
};

TEST_F(EmailCodeSignInCardTest, ReturnTwiceSendsOnceThenTheCodeFieldTakesFocus) {
    show();
    // No turn() runs between the two presses, so the card has to refuse the second one at once,
    // without waiting for queued work.
    pressReturn();
    pressReturn();
    turn();
    EXPECT_EQ(sends, 1);
    EXPECT_TRUE(card->submissionPending());
    EXPECT_EQ(card->primaryButton()->text(), "Sending\u2026");

    release();
    EXPECT_FALSE(card->submissionPending());
    EXPECT_EQ(card->titleLabel()->text(), "Check your inbox");
    EXPECT_EQ(card->subtitleLabel()->text(), "Enter the code sent to ada@example.com.");
    // field() is asked again because it now answers with the code field instead of the address
    // field.
    ASSERT_NE(card->field(), nullptr);
    EXPECT_EQ(card->field()->objectName(), "signInCodeField");
    EXPECT_TRUE(card->field()->hasFocus());
    EXPECT_EQ(card->focus().requested, SignInField::code);

    QTest::keyClicks(card->field(), "123456");
    EXPECT_EQ(state->clerkVerificationCodeInput.value(), "123456");
    pressReturn();
    pressReturn();
    turn();
    EXPECT_EQ(verifies, 1);
    release();
    EXPECT_FALSE(card->submissionPending());
}

TEST_F(EmailCodeSignInCardTest, TheCodeFieldTakesTheFocusWhenItsWindowIsActivatedAgain) {
    show();
    // The user reads the mail in another window while the code is sent.
    QWidget mail;
    mail.resize(300, 200);
    mail.show();
    mail.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mail));
    // QTest sends the key to the field itself, so Return arrives although another window is
    // active.
    pressReturn();
    release();
    ASSERT_NE(card->field(), nullptr);
    ASSERT_EQ(card->field()->objectName(), "signInCodeField");
    // focus() holds what the card asked for, while hasFocus() also needs the window to be active.
    // The wish must survive until the window comes back.
    EXPECT_EQ(card->focus().requested, SignInField::code);
    EXPECT_FALSE(card->field()->hasFocus()) << "another window holds the keyboard";
    EXPECT_EQ(QApplication::focusWidget(), nullptr);

    host->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(host));
    turn();
    EXPECT_TRUE(card->field()->hasFocus());
    EXPECT_EQ(QApplication::focusWidget(), card->field()) << "not the window's first button";
    QTest::keyClicks(QApplication::focusWidget(), "424242");
    EXPECT_EQ(state->clerkVerificationCodeInput.value(), "424242");
}

TEST_F(EmailCodeSignInCardTest, AFailureClearsThePendingFlagAndShowsTheMessageVerbatim) {
    show();
    // isVisibleTo(card) tells whether the row is hidden within the card, whatever the state of the
    // window around it.
    EXPECT_FALSE(card->errorRow()->isVisibleTo(card));
    failNext = true;
    card->submit();
    release();
    EXPECT_FALSE(card->submissionPending());
    EXPECT_TRUE(card->errorRow()->isVisibleTo(card));
    EXPECT_EQ(card->errorLabel()->text(), "The code could not be sent.");
    EXPECT_EQ(card->titleLabel()->text(), "Sign in to Murla");
    // Cleared before the second submit so that this call takes the successful path when it wakes.
    failNext = false;
    card->submit();
    turn();
    // The call is counted as soon as it starts, so turn() is enough here; release() then ends it
    // before the fixture is taken down.
    EXPECT_EQ(sends, 2) << "the user can try again at once";
    release();
}

TEST_F(EmailCodeSignInCardTest, ACardDestroyedWhileSendingLetsTheCallFinish) {
    show();
    card->submit();
    turn();
    // The send is asleep at this point. Whatever continues after it wakes must cope with the card
    // being gone.
    delete host;
    host = nullptr;
    card = nullptr;
    release();
    EXPECT_TRUE(state->clerkEmailCodeSent.value()) << "the call ran to its end";
}

TEST_F(EmailCodeSignInCardTest, UseAnotherEmailReturnsToTheAddressWithFocusAndNoConsent) {
    // Set before show(), so the card opens directly at the code step with the error already
    // present.
    state->clerkEmailCodeSent.set(true);
    state->cloudAccountErrorMessage.set("Wrong code.");
    show();
    ASSERT_TRUE(card->useAnotherEmailButton()->isVisible());
    card->useAnotherEmailButton()->click();
    turn();
    EXPECT_EQ(card->titleLabel()->text(), "Sign in to Murla");
    EXPECT_EQ(card->field()->objectName(), "signInEmailField");
    EXPECT_EQ(card->field()->text(), "ada@example.com");
    EXPECT_TRUE(card->field()->hasFocus());
    EXPECT_FALSE(card->consentControls()->checkBox()->isChecked());
    EXPECT_FALSE(card->errorRow()->isVisibleTo(card));
    EXPECT_FALSE(card->useAnotherEmailButton()->isVisibleTo(card));
}

TEST_F(EmailCodeSignInCardTest, ABusyCardDisablesEverythingAndKeepsFullOpacity) {
    // The busy state comes from the shared state and not from a submit on this card, so the card
    // has to follow both.
    state->cloudAuthState.set(CloudAuthState::signingIn());
    show();
    EXPECT_EQ(card->primaryButton()->text(), "Sending\u2026") << "busy though it sent nothing";
    EXPECT_FALSE(card->primaryButton()->isEnabled());
    EXPECT_DOUBLE_EQ(card->primaryOpacity(), 1.0);
    EXPECT_TRUE(card->busyIndicator()->isVisibleTo(card));
    EXPECT_FALSE(card->field()->isEnabled());
    EXPECT_FALSE(card->consentControls()->checkBox()->isEnabled());
    pressReturn();
    turn();
    EXPECT_EQ(sends, 0);

    state->cloudAuthState.set(CloudAuthState::signedOut());
    // An address of nothing but whitespace counts as missing. This is what dims the button to
    // half; a busy button is disabled too but stays at 1.0.
    state->clerkEmailInput.set(" \n ");
    turn();
    EXPECT_FALSE(card->primaryButton()->isEnabled());
    EXPECT_DOUBLE_EQ(card->primaryOpacity(), 0.5) << "waiting for input";
    EXPECT_FALSE(card->busyIndicator()->isVisibleTo(card));

    // The second step is locked by the same state: while a sign-in runs the user cannot go back to
    // the address.
    state->clerkEmailCodeSent.set(true);
    state->cloudAuthState.set(CloudAuthState::signingIn());
    turn();
    EXPECT_FALSE(card->useAnotherEmailButton()->isEnabled());
}

std::vector<std::string>& painterWarnings() {
    // A Qt message handler is a plain function pointer and cannot capture, so the messages are
    // collected in a static that both the handler and the test reach.
    static std::vector<std::string> warnings;
    return warnings;
}

void keepPainterWarnings(QtMsgType, const QMessageLogContext&, const QString& message) {
    // While this handler is installed, other messages are dropped without being printed.
    if (message.contains(QStringLiteral("QPainter"))) {
        painterWarnings().push_back(message.toStdString());
    }
}

TEST_F(EmailCodeSignInCardTest, ADimmedPrimaryButtonPaintsAndGrabsWithOnePainter) {
    painterWarnings().clear();
    // Installed before show(), so warnings from the very first paint are caught too.
    const QtMessageHandler previous = qInstallMessageHandler(keepPainterWarnings);
    state->clerkEmailInput.set("");
    show();
    ASSERT_DOUBLE_EQ(card->primaryOpacity(), 0.5);
    // The grab paints into a pixmap and the repaint goes to the window, so both routes are
    // exercised with the button dimmed.
    const QImage image = card->grab().toImage();
    host->repaint();
    qInstallMessageHandler(previous);
    EXPECT_FALSE(image.isNull());
    EXPECT_EQ(painterWarnings(), std::vector<std::string>{});
}

TEST_F(EmailCodeSignInCardTest, BothStepsCompactAndFull) {
    const auto folder = std::filesystem::current_path() / "screenshots" / "sign-in";
    std::filesystem::create_directories(folder);
    for (bool compact : {true, false}) {
        // In the first round this deletes a null pointer, which does nothing; in the second it
        // removes the compact card before the full one is built.
        delete host;
        host = nullptr;
        // The previous round ended at the code step, so the flag is reset for the card to open at
        // the email step again.
        state->clerkEmailCodeSent.set(false);
        show(compact);
        const std::string size = compact ? "compact" : "full";
        card->grab().save(QString::fromStdString((folder / (size + "-email.png")).string()));
        state->clerkEmailCodeSent.set(true);
        turn();
        card->grab().save(QString::fromStdString((folder / (size + "-code.png")).string()));
        const QImage image = card->grab().toImage();
        const QColor inside = image.pixelColor(image.width() / 2, 4);
        // name() gives the colour as #rrggbb, so alpha is not part of the comparison.
        EXPECT_EQ(inside.name(), QColor(0xFB, 0xF9, 0xF4).name()) << "the card's own fill";
    }
}

} // namespace
} // namespace murla
