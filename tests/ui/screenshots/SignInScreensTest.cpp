// The sign-in card's states, compact (onboarding) and full (settings), checked from what they show.

#include "app/state/StateFixture.hpp"
#include "support/account/LegalDocuments.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "support/ui/ScreenCheck.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "ui/screenshots/ScreenshotFolder.hpp"

#include <QApplication>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace murla {
namespace {

// Unlike a fixture made anew for each screen, this one is shared by all the rounds of the test, so
// each round has to put the state back itself.
class SignInScreensTest : public ::testing::Test, protected test::StateFixture {
protected:
    void SetUp() override {
        make();
        state->authConfig.set(test::signInConfigWith());
        // The rounds below do not reset the address, so it is filled in on every screen.
        state->clerkEmailInput.set("ada@example.com");
    }
    void turnCard() {
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
};

TEST_F(SignInScreensTest, EveryStateCompactAndFull) {
    const std::vector<std::pair<std::string, std::function<void(MurlaAppState&)>>> states{
        {"email", [](MurlaAppState&) {}},
        {"email-consented", [](MurlaAppState& s) { s.clerkConsentAccepted.set(true); }},
        {"sending",
         [](MurlaAppState& s) {
             s.clerkConsentAccepted.set(true);
             s.cloudAuthState.set(CloudAuthState::signingIn());
         }},
        {"offline",
         [](MurlaAppState& s) {
             s.clerkConsentAccepted.set(true);
             s.cloudAuthState.set(CloudAuthState::error(
                 "No network connection. Check your connection and try again."));
             // The failure is held in two places, the sign-in state and the account's error
             // message, and both are set to the same text.
             s.cloudAccountErrorMessage.set(
                 "No network connection. Check your connection and try again.");
         }},
        {"code", [](MurlaAppState& s) { s.clerkEmailCodeSent.set(true); }},
        {"code-wrong",
         [](MurlaAppState& s) {
             s.clerkEmailCodeSent.set(true);
             s.clerkVerificationCodeInput.set("123456");
             s.cloudAccountErrorMessage.set("That code is incorrect or has expired.");
         }},
    };
    for (const bool compact : {true, false}) {
        for (const auto& [name, prepare] : states) {
            // Each state sets only what differs from this starting point. Without the reset, the
            // compact "code-wrong" would leave its sent code and its error behind for the full
            // "email" that follows.
            state->clerkConsentAccepted.set(false);
            state->clerkEmailCodeSent.set(false);
            state->clerkVerificationCodeInput.set("");
            state->cloudAuthState.set(CloudAuthState::signedOut());
            state->cloudAccountErrorMessage.set("");
            prepare(*state);
            // The host owns the layout and the card and is destroyed at the end of the round, so
            // no earlier card is there to react when the next round resets the state.
            QWidget host;
            auto* layout = new QVBoxLayout(&host);
            layout->addWidget(
                new ui::EmailCodeSignInCard(*state, ui::EmailCodeSignInActions{}, compact, &host));
            // The stretch takes the height the card does not need, so the card stays at the top in
            // its own height and is not pulled to 480 pixels.
            layout->addStretch(1);
            host.resize(compact ? 460 : 520, 480);
            host.show();
            turnCard();
            // The prefix keeps the two forms apart in the image folder: "email" gives
            // "compact-email" and "full-email".
            const std::string screen = (compact ? "compact-" : "full-") + name;
            const auto problems =
                test::checkScreen(host, screen, test::screenshotFolder("sign-in"));
            EXPECT_EQ(problems, std::vector<std::string>{}) << screen;
        }
    }
}

} // namespace
} // namespace murla
