// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "platform/linux/X11HotKeys.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <thread>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

class GlobalHotkeyManagerDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    void settle() {
        pumpUntil(
            main, [] { return false; }, 150ms);
    }

    bool settled(GlobalHotkeyManager& manager) {
        return pumpUntil(main, [&] { return manager.isSettled(); });
    }

    ManualExecutor main;
    TestKeyboard keyboard;
    InMemoryPreferences preferences;
    CapturingLogger logger;
};

TEST_F(GlobalHotkeyManagerDesktopTest, TheDictateShortcutCallsDictateOnceOnTheMainThread) {
    X11HotKeys hotKeys(main);
    // The manager asks the desktop on this pool; declared after the hot keys, so the release it
    // leaves there when it goes has run before they go.
    ThreadPool blocking(2);
    GlobalHotkeyManager manager(preferences, hotKeys, main, blocking, logger);
    int dictations = 0;
    int others = 0;
    bool onMainThread = true;
    manager.onDictate = [&] {
        ++dictations;
        onMainThread = onMainThread && main.isCurrent();
    };
    manager.onEditSelection = [&] { ++others; };
    manager.onNativeSelection = [&] { ++others; };
    manager.onTranslateSelection = [&] { ++others; };
    manager.start();
    ASSERT_TRUE(settled(manager));
    ASSERT_TRUE(manager.registrationFailures.value().empty());

    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.tap(XK_d);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Super_L);
    ASSERT_TRUE(pumpUntil(main, [&] { return dictations == 1; }));
    settle();
    EXPECT_EQ(dictations, 1);
    EXPECT_EQ(others, 0);
    EXPECT_TRUE(onMainThread);

    // Stopped: the chord is free again and calls nothing.
    manager.stop();
    ASSERT_TRUE(settled(manager));
    keyboard.press(XK_Super_L);
    keyboard.press(XK_Shift_L);
    keyboard.tap(XK_d);
    keyboard.release(XK_Shift_L);
    keyboard.release(XK_Super_L);
    settle();
    EXPECT_EQ(dictations, 1);
}

TEST_F(GlobalHotkeyManagerDesktopTest, AShortcutGrabbedByAnotherClientFailsAloneWithItsStatus) {
    Display* other = keyboard.display();
    const KeyCode e = XKeysymToKeycode(other, XK_e);
    XGrabKey(other, e, ShiftMask | Mod4Mask, DefaultRootWindow(other), False, GrabModeAsync,
             GrabModeAsync);
    XSync(other, False);

    X11HotKeys hotKeys(main);
    // The manager asks the desktop on this pool; declared after the hot keys, so the release it
    // leaves there when it goes has run before they go.
    ThreadPool blocking(2);
    GlobalHotkeyManager manager(preferences, hotKeys, main, blocking, logger);
    manager.start();
    ASSERT_TRUE(settled(manager));
    EXPECT_EQ(manager.registrationFailures.value(),
              (std::map<std::string, std::int32_t>{{"editSelection", 1}}));
    EXPECT_EQ(manager.registeredHotkeyKeys.value(),
              (std::set<std::string>{"dictate", "nativeSelection", "translateSelection"}));
    const auto lines = logger.entries();
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].line, "Murla hotkey registration failed for id 1, status=1");

    XUngrabKey(other, e, ShiftMask | Mod4Mask, DefaultRootWindow(other));
    XSync(other, False);
    manager.reregister();
    ASSERT_TRUE(settled(manager));
    EXPECT_TRUE(manager.registrationFailures.value().empty());
    EXPECT_EQ(manager.registeredHotkeyKeys.value().size(), 4U);
}

} // namespace
