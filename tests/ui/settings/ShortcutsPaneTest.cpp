/*
 * Drives the shortcuts pane by clicking its buttons and typing into whichever widget has the
 * focus, then reads the labels, the fake hot key registrations and the stored preferences. A click
 * on a change button creates a recorder and releases the registered chords; an accepted chord or
 * Escape removes the recorder. The pane, the manager and the preferences are the real classes
 * around a fake platform, with two manual executors that run only inside settle(). A test
 * therefore has to settle after a step that starts or ends a recording.
 */
#include "ui/settings/ShortcutsPane.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/settings/HotkeyRecorder.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace murla::ui {
namespace {

class ShortcutsPaneTest : public ::testing::Test {
protected:
    // The manager starts and settles first, so the chords are registered before a test looks at
    // them. The window is then made active because Qt reports a focus widget only for the active
    // window, and press() depends on that.
    void SetUp() override {
        hotkeys.start();
        settle();
        window.resize(600, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        QApplication::processEvents();
    }

    // The name has to belong to an existing label, since the result of the lookup is used without
    // a null check.
    QString text(const char* name) const {
        return pane->findChild<QLabel*>(QString::fromUtf8(name))->text();
    }
    QPushButton* button(const std::string& name) const {
        return pane->findChild<QPushButton*>(QString::fromStdString(name));
    }
    // The recorder takes the keyboard on the next turn of the event loop; the registrations
    // change on the blocking executor.
    void settle() {
        // Work passes back and forth between the event loop and the executors, so one round may
        // leave something behind. The inner loop ends once a pass over both executors has run
        // nothing.
        for (int i = 0; i < 3; ++i) {
            QApplication::processEvents();
            while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
            }
        }
    }
    // Sends the key to the focused widget and not to the pane, so it also shows that the recorder
    // took the keyboard. A failed assertion here leaves only this helper; the calling test goes
    // on.
    void press(int key, Qt::KeyboardModifiers modifiers) {
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), modifiers);
        settle();
    }

    ManualExecutor main;
    ManualExecutor blocking;
    InMemoryPreferences preferences;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    GlobalHotkeyManager hotkeys{preferences, hotKeys, main, blocking, logger};
    int beeps = 0;
    QWidget window;
    // The window is the parent and deletes the pane. It is declared after the manager and the beep
    // counter, so both are still there while the pane is torn down.
    ShortcutsPane* pane = new ShortcutsPane(
        hotkeys, [this] { ++beeps; }, &window);
};

TEST_F(ShortcutsPaneTest, RowsShowTheStoredShortcutsAndChangeStartsARecording) {
    EXPECT_EQ(text("shortcutText.editSelection"), "Super+Shift+E");
    EXPECT_EQ(text("shortcutText.translateSelection"), "Super+Alt+Shift+T");
    EXPECT_EQ(pane->recorder(), nullptr);
    EXPECT_EQ(hotKeys.registeredChords().size(), 4U);

    button("change.editSelection")->click();
    settle();
    ASSERT_NE(pane->recorder(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), pane->recorder());
    EXPECT_EQ(button("change.editSelection")->text(), QString::fromUtf8("Press keys\u2026"));
    EXPECT_TRUE(button("change.editSelection")->isEnabled());
    // While one row records, the change buttons of other rows are disabled, but its own stays
    // enabled.
    EXPECT_FALSE(button("change.dictate")->isEnabled());
    EXPECT_EQ(text("hotkeyMessage"), "Press a shortcut for Fix, or Escape to cancel.");
    EXPECT_TRUE(hotKeys.registeredChords().empty()) << "the grabs rest while recording";

    // Shift with a letter is not accepted as a shortcut: it beeps once and the recorder stays for
    // another try.
    press(Qt::Key_A, Qt::ShiftModifier);
    EXPECT_EQ(beeps, 1);
    ASSERT_NE(pane->recorder(), nullptr);

    press(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
    EXPECT_EQ(pane->recorder(), nullptr);
    EXPECT_EQ(text("shortcutText.editSelection"), "Control+Alt+K");
    EXPECT_EQ(text("hotkeyMessage"), "Fix shortcut updated.");
    EXPECT_EQ(hotKeys.registeredChords().size(), 4U) << "the grabs come back";
    EXPECT_TRUE(preferences.contains("murla.hotkeys"));
}

TEST_F(ShortcutsPaneTest, ADuplicateKeepsRecordingAndEscapeKeepsTheLines) {
    button("change.nativeSelection")->click();
    settle();
    // This is the stored Translate chord, Super+Alt+Shift+T, so Native may not take it.
    press(Qt::Key_T, Qt::ShiftModifier | Qt::MetaModifier | Qt::AltModifier);
    EXPECT_EQ(text("hotkeyError"), "That shortcut is already used by Translate.");
    ASSERT_NE(pane->recorder(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), pane->recorder());

    // Escape cancels even with Shift held, and it is not recorded as a chord. Both text lines stay
    // as the recording left them.
    press(Qt::Key_Escape, Qt::ShiftModifier);
    EXPECT_EQ(pane->recorder(), nullptr);
    EXPECT_EQ(text("hotkeyMessage"), "Press a shortcut for Native, or Escape to cancel.");
    EXPECT_EQ(text("hotkeyError"), "That shortcut is already used by Translate.");
    EXPECT_EQ(hotkeys.hotkeys.value().at("nativeSelection"),
              GlobalHotkeyManager::defaults().at("nativeSelection"));
}

TEST_F(ShortcutsPaneTest, WindowShortcutsDoNotFireWhileRecording) {
    int quits = 0;
    // The window owns the action, which listens for the same Control+Q that is then recorded. If
    // the recorder let the key through, the counter would rise.
    auto* quit = new QAction(&window);
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setShortcutContext(Qt::WindowShortcut);
    window.addAction(quit);
    QObject::connect(quit, &QAction::triggered, [&] { ++quits; });

    button("change.dictate")->click();
    settle();
    press(Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(text("shortcutText.dictate"), "Control+Q") << "the chord went to the recorder";

    // Outside a recording the window's shortcut works as before.
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits, 1);
}

TEST_F(ShortcutsPaneTest, ResetsAndResetAll) {
    button("change.editSelection")->click();
    settle();
    // Moves Fix to Control+K and so frees its default, Super+Shift+E, for the next step.
    press(Qt::Key_K, Qt::ControlModifier);
    // Dictate takes Fix's default chord, then Fix's reset would collide with it.
    button("change.dictate")->click();
    settle();
    press(Qt::Key_E, Qt::ShiftModifier | Qt::MetaModifier);
    ASSERT_EQ(text("shortcutText.dictate"), "Super+Shift+E");

    // The reset is refused because Dictate now holds Super+Shift+E, so Fix keeps Control+K. The
    // checks need no settling, as the labels change within the click.
    pane->findChild<QToolButton*>("reset.editSelection")->click();
    EXPECT_EQ(text("shortcutText.editSelection"), "Control+K");
    EXPECT_EQ(text("hotkeyError"), "That shortcut is already used by Dictate.");

    // While Native records, Dictate's own reset goes through and leaves the lines alone.
    button("change.nativeSelection")->click();
    settle();
    // Remembers the prompt for Native, so that the reset of another row can be shown not to
    // replace it.
    const QString message = text("hotkeyMessage");
    pane->findChild<QToolButton*>("reset.dictate")->click();
    EXPECT_EQ(text("shortcutText.dictate"), "Super+Shift+D");
    EXPECT_EQ(text("hotkeyMessage"), message);
    EXPECT_NE(pane->recorder(), nullptr);

    // Resetting everything also ends the recording of Native, clears the earlier error and
    // registers all four chords again.
    button("resetAll")->click();
    settle();
    EXPECT_EQ(pane->recorder(), nullptr);
    EXPECT_EQ(text("hotkeyMessage"), "Shortcuts reset.");
    // isHidden() asks about the label itself, whereas isVisible() would also be false if merely a
    // parent were hidden.
    EXPECT_TRUE(pane->findChild<QLabel*>("hotkeyError")->isHidden());
    EXPECT_EQ(text("shortcutText.editSelection"), "Super+Shift+E");
    EXPECT_EQ(hotKeys.registeredChords().size(), 4U);
}

} // namespace
} // namespace murla::ui
