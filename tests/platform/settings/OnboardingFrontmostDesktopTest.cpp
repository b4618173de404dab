// The guided setup window in front of the user's editor, on the real desktop: Murla's own window
// never becomes the application a dictation or a paste is meant for.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/onboarding/OnboardingFixture.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"

#include <QApplication>
#include <QWidget>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "platform/linux/X11Workspace.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::DesktopTarget;

class OnboardingFrontmostDesktopTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    void SetUp() override {
        test::requireTestDesktop();
        ASSERT_NE(QApplication::instance(), nullptr);
        workspacePort = &desktop;
        make();
        makeLocalModels();
    }
    void TearDown() override {
        if (QWidget* window = ui::OnboardingWindowPresenter::window()) {
            window->close();
        }
        pumpUntil([] { return true; });
    }

    // Runs the state object's work and Qt's events until `done` holds.
    bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
        const auto giveUp = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            settle();
            QCoreApplication::processEvents();
            if (done()) {
                return true;
            }
            if (std::chrono::steady_clock::now() >= giveUp) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
    }

    pid_t frontPid() {
        const auto front = desktop.frontmostApplication();
        return front ? front->pid : 0;
    }

    X11Workspace desktop{main};
};

TEST_F(OnboardingFrontmostDesktopTest, TheGuidedSetupInFrontLeavesTheEditorThePreviousApplication) {
    // The application behind each change of the previous application's name.
    std::vector<pid_t> previous;
    Subscription following = state->previousAppName.observe([this, &previous](const std::string&,
                                                                              const std::string&) {
        previous.push_back(state->previousApplication() ? state->previousApplication()->pid : 0);
    });

    auto editor = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "/home/ada/draft.txt - Editor");
    ASSERT_TRUE(pumpUntil([&] {
        return state->previousApplication() && state->previousApplication()->pid == editor->pid();
    }));

    ui::OnboardingWindowPresenter::present(*state, *localModels);
    QWidget* window = ui::OnboardingWindowPresenter::window();
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(pumpUntil([&] { return frontPid() == ::getpid(); }));

    // A second editor in front afterwards: every activation before it has been seen by then.
    auto other = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Other editor");
    ASSERT_TRUE(pumpUntil([&] {
        return state->previousApplication() && state->previousApplication()->pid == other->pid();
    }));
    EXPECT_EQ(std::count(previous.begin(), previous.end(), ::getpid()), 0)
        << "the guided setup was taken for the user's application";
    EXPECT_NE(std::find(previous.begin(), previous.end(), editor->pid()), previous.end());
}

} // namespace
} // namespace murla
