// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "ui/settings/HotkeyRecorder.hpp"
#include "ui/settings/QtSettingsWindowSystem.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/settings/ShortcutsPane.hpp"

#include <QApplication>
#include <QLabel>
#include <QPushButton>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "platform/linux/X11HotKeys.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/Xatom.h>
#include <X11/keysym.h>

#include <chrono>
#include <functional>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

// One QApplication on the test desktop's display for the program, gone before exit (Qt's own
// clean-up fails once static destruction has begun).
class DesktopApplicationEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY")) {
            return;
        }
        static int argc = 1;
        static char name[] = "murla-settings-tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { application_.reset(); }

private:
    std::unique_ptr<QApplication> application_;
};

const bool kDesktopApplicationRegistered =
    (::testing::AddGlobalTestEnvironment(new DesktopApplicationEnvironment), true);

class SettingsWindowDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireTestDesktop();
        ASSERT_NE(QApplication::instance(), nullptr);
        presenter = SettingsWindowPresenter::make(windows, main);
    }
    void TearDown() override {
        host.reset();
        QApplication::processEvents();
    }

    // Runs the Qt event loop and the main executor (its time following the real clock) until
    // `done`, at most `timeout`.
    bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 8000ms) {
        const auto start = std::chrono::steady_clock::now();
        const auto giveUp = start + timeout;
        const auto virtualStart = main.now();
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            runMainThreadWork([&] {
                QApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            20);
                main.advanceTo(virtualStart + (std::chrono::steady_clock::now() - start));
            });
        }
        return done();
    }
    void runFor(std::chrono::milliseconds time) {
        runUntil([] { return false; }, time);
    }

    // The window the window manager says is active (_NET_ACTIVE_WINDOW on the root window).
    Window activeWindow() {
        Display* display = keyboard.display();
        const Atom property = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
        Atom type = 0;
        int format = 0;
        unsigned long count = 0;
        unsigned long remaining = 0;
        unsigned char* data = nullptr;
        Window active = 0;
        if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1, False,
                               XA_WINDOW, &type, &format, &count, &remaining, &data) == Success &&
            data != nullptr) {
            if (count == 1 && format == 32) {
                active = *reinterpret_cast<Window*>(data);
            }
            XFree(data);
        }
        return active;
    }

    void makeHost(GlobalHotkeyManager* hotkeys) {
        host = std::make_unique<ui::SettingsWindowHost>(ui::SettingsEnvironment{
            .appState = nullptr,
            .hotkeys = hotkeys,
            .diagnosticStore = nullptr,
            .presenter = presenter,
            .refreshAuthConfig = {},
            .refreshAccountOverview = {},
            .beep = [] {},
            .saveFileChooser = nullptr,
            .localModels = nullptr,
            .updater = nullptr,
            .accountDataActions = {},
            .makeSignInCard = {},
        });
    }

    void chord(std::initializer_list<KeySym> modifiers, KeySym key) {
        for (KeySym modifier : modifiers) {
            keyboard.press(modifier);
        }
        keyboard.tap(key);
        for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it) {
            keyboard.release(*it);
        }
    }

    TestKeyboard keyboard;
    // The presenter's and the hot keys' main thread, on virtual time that follows the real clock.
    ManualExecutor main;
    ui::QtSettingsWindowSystem windows;
    std::shared_ptr<SettingsWindowPresenter> presenter;
    std::unique_ptr<ui::SettingsWindowHost> host;
    InMemoryPreferences preferences;
    CapturingLogger logger;
};

TEST_F(SettingsWindowDesktopTest, SettingsBehindAnotherApplicationComeToTheFront) {
    makeHost(nullptr);
    ui::SettingsView* view = host->showOrCreate();
    runFor(300ms);
    // Another application's window comes up over it and takes the focus.
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Murla Settings Focus Other");
    ASSERT_TRUE(gtk->isActive());
    ASSERT_NE(activeWindow(), static_cast<Window>(view->winId()));

    presenter->focusAfterSettingsOpens();
    EXPECT_TRUE(runUntil([&] { return activeWindow() == static_cast<Window>(view->winId()); }))
        << "the settings window never became the active window";
    EXPECT_FALSE(gtk->isActive());
    // The retries run out and the float ends at the window's own level.
    runFor(2500ms);
    EXPECT_EQ(view->property("murlaWindowLevel").toInt(), 0);
}

TEST_F(SettingsWindowDesktopTest, RecordingAChordTheRegistrarHoldsReportsItInsteadOfRunningIt) {
    X11HotKeys hotKeys(main);
    // Declared after the hot keys: the release the manager leaves here runs before they go.
    ThreadPool blocking(2);
    GlobalHotkeyManager manager(preferences, hotKeys, main, blocking, logger);
    int dictations = 0;
    manager.onDictate = [&] { ++dictations; };
    manager.start();
    ASSERT_TRUE(runUntil([&] { return manager.isSettled(); }));
    ASSERT_TRUE(manager.registrationFailures.value().empty());
    makeHost(&manager);
    host->open();
    ui::SettingsView* view = host->window();
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(runUntil([&] { return activeWindow() == static_cast<Window>(view->winId()); }));
    view->selectPane(SettingsPane::shortcuts);
    ui::ShortcutsPane* pane = view->shortcutsPane();
    pane->findChild<QPushButton*>("change.editSelection")->click();
    ASSERT_TRUE(runUntil([&] {
        return pane->recorder() != nullptr &&
               QApplication::focusWidget() == static_cast<QWidget*>(pane->recorder()) &&
               manager.isSettled();
    }));

    chord({XK_Super_L, XK_Shift_L}, XK_d);
    auto* error = pane->findChild<QLabel*>("hotkeyError");
    EXPECT_TRUE(runUntil([&] {
        return error->text() == QStringLiteral("That shortcut is already used by Dictate.");
    })) << error->text().toStdString();
    runFor(200ms);
    EXPECT_EQ(dictations, 0) << "the chord started a dictation while recording";

    keyboard.tap(XK_Escape);
    ASSERT_TRUE(runUntil([&] { return pane->recorder() == nullptr && manager.isSettled(); }));
    chord({XK_Super_L, XK_Shift_L}, XK_d);
    EXPECT_TRUE(runUntil([&] { return dictations == 1; })) << "the grab did not come back";
    host.reset();
}

} // namespace
