// gtest and Qt come before the X11 headers, whose macros (None, Bool) break them.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "platform/linux/X11HotKeys.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

const KeyChord kDictate{2, KeyModifier::super | KeyModifier::shift}; // Super+Shift+D
const KeyChord kFix{14, KeyModifier::super | KeyModifier::shift};    // Super+Shift+E

class X11HotKeysTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    void pressChord() {
        keyboard.press(XK_Super_L);
        keyboard.press(XK_Shift_L);
        keyboard.press(XK_d);
    }
    void releaseChord() {
        keyboard.release(XK_d);
        keyboard.release(XK_Shift_L);
        keyboard.release(XK_Super_L);
    }
    // Another X client takes Super+Shift+E, or lets it go again.
    void grabFixElsewhere() {
        Display* other = keyboard.display();
        XGrabKey(other, XKeysymToKeycode(other, XK_e), ShiftMask | Mod4Mask,
                 DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
        XSync(other, False);
    }
    void releaseFixElsewhere() {
        Display* other = keyboard.display();
        XUngrabKey(other, XKeysymToKeycode(other, XK_e), ShiftMask | Mod4Mask,
                   DefaultRootWindow(other));
        XSync(other, False);
    }
    static void expectConflict(X11HotKeys& hotKeys, const KeyChord& chord) {
        try {
            hotKeys.registerHotKey(chord, {}, {});
            ADD_FAILURE() << "the grab of another client was not reported";
        } catch (const HotKeyError& error) {
            EXPECT_EQ(error.errorCase(), HotKeyError::Case::conflict);
        }
    }
    // Lets late events arrive, so a count that is too high shows.
    void settle() {
        pumpUntil(
            main, [] { return false; }, 150ms);
    }

    ManualExecutor main;
    TestKeyboard keyboard;
};

TEST_F(X11HotKeysTest, OnePressAndOneReleaseWithLocksOnAndWhileHeld) {
    X11HotKeys hotKeys(main);
    int pressed = 0;
    int released = 0;
    const HotKeyId id = hotKeys.registerHotKey(
        kDictate, [&] { ++pressed; }, [&] { ++released; });

    // Num Lock and Caps Lock on: the grab must not care.
    keyboard.tap(XK_Num_Lock);
    keyboard.tap(XK_Caps_Lock);
    ASSERT_NE(keyboard.lockedMods() & LockMask, 0U);
    pressChord();
    releaseChord();
    ASSERT_TRUE(pumpUntil(main, [&] { return released == 1; }));
    settle();
    EXPECT_EQ(pressed, 1);
    EXPECT_EQ(released, 1);
    keyboard.tap(XK_Num_Lock);
    keyboard.tap(XK_Caps_Lock);

    // Held for 1.5 s: auto-repeat is swallowed, one release at the end.
    pressChord();
    const auto holdUntil = std::chrono::steady_clock::now() + 1500ms;
    pumpUntil(
        main, [&] { return std::chrono::steady_clock::now() >= holdUntil; }, 2000ms);
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(released, 1) << "a held key must not release before it is let go";
    releaseChord();
    ASSERT_TRUE(pumpUntil(main, [&] { return released == 2; }));
    settle();
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(released, 2);

    // Unregistered: nothing more.
    hotKeys.unregisterHotKey(id);
    pressChord();
    releaseChord();
    settle();
    EXPECT_EQ(pressed, 2);
}

TEST_F(X11HotKeysTest, AChordHeldByAnotherClientIsAConflict) {
    grabFixElsewhere();
    X11HotKeys hotKeys(main);
    expectConflict(hotKeys, kFix);
    // Our own second registration of one chord conflicts too; other chords still work.
    hotKeys.registerHotKey(kDictate, {}, {});
    EXPECT_THROW(hotKeys.registerHotKey(kDictate, {}, {}), HotKeyError);
    EXPECT_THROW(hotKeys.registerHotKey({10, KeyModifier::super}, {}, {}), HotKeyError);

    releaseFixElsewhere();
    EXPECT_NO_THROW(hotKeys.registerHotKey(kFix, {}, {}));
}

// The program's own order: the desktop check installs our error handlers, Qt's xcb platform then
// installs its own as the application starts, and ours go back on top of it.
TEST_F(X11HotKeysTest, WithAQtApplicationRunningAChordHeldByAnotherClientIsStillAConflict) {
    (void)X11Connection::open();
    int argc = 1;
    char name[] = "murla-hotkeys-test";
    char* argv[] = {name, nullptr};
    QGuiApplication application(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_TRUE(X11Connection::installErrorHandlers());

    grabFixElsewhere();
    X11HotKeys hotKeys(main);
    expectConflict(hotKeys, kFix);
    releaseFixElsewhere();
}

} // namespace
