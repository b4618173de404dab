/*
 * Checks that shortcut chords typed into an open Qt popup reach the global hotkey actions, and
 * that other keys are left alone. The fixture builds a hotkey manager on fake registrations and
 * two manually driven executors, puts the router on top of it, and records each action that runs
 * in a list of strings. A test sends key events straight to a text field in the popup, then
 * compares that list and whether the event was taken. Queued work runs only when the executors are
 * drained, so each change of state has to be settled before the next key press.
 */
#include "support/ui/OffscreenApplication.hpp"

#include "ui/shell/PopupHotKeys.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "base/Logger.hpp"
#include "base/Preferences.hpp"
#include "base/async/Executor.hpp"
#include "platform/fake/FakeHotKeys.hpp"

#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

class PopupHotKeysTest : public ::testing::Test {
protected:
    // The body runs after all members are built, so the popup already exists when the layout and
    // field are added to it.
    PopupHotKeysTest() : hotkeys(preferences, hotKeys, main, blocking, logger) {
        hotkeys.onEditSelection = [this] { calls.push_back("edit"); };
        hotkeys.onDictate = [this] { calls.push_back("dictate"); };
        hotkeys.start();
        settle();
        // A popup with a text field in focus, as the popover's sign-in or a drop-down has.
        auto* layout = new QVBoxLayout(&popup);
        field = new QLineEdit(&popup);
        layout->addWidget(field);
    }
    ~PopupHotKeysTest() override { popup.hide(); }

    void settle() {
        // Work on one executor can queue work on the other, so both are drained in each pass until
        // a whole pass runs nothing.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }

    // One key press as the focused widget receives it; true when something took it.
    bool press(Qt::Key key, Qt::KeyboardModifiers modifiers, bool autoRepeat = false) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
        // A new key event starts out accepted. Clearing that first means an accepted event at the
        // end was accepted by a receiver.
        event.ignore();
        const bool consumed = QApplication::sendEvent(field, &event);
        settle();
        return consumed && event.isAccepted();
    }

    // Members are built in this order and destroyed in reverse: the manager needs the five above
    // it, and the router needs the manager.
    InMemoryPreferences preferences;
    ManualExecutor main;
    ManualExecutor blocking;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    GlobalHotkeyManager hotkeys;
    ui::PopupHotKeys router{hotkeys};
    QWidget popup{nullptr, Qt::Popup};
    // Owned by `popup` through Qt's parent link, so it is not deleted here.
    QLineEdit* field = nullptr;
    std::vector<std::string> calls;
};

TEST_F(PopupHotKeysTest, AShortcutTypedIntoAnOpenPopupRunsItsActionOnce) {
    const Qt::KeyboardModifiers superShift = Qt::MetaModifier | Qt::ShiftModifier;
    struct Case {
        const char* name;
        bool popupOpen;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool autoRepeat;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"Dictate in the popup", true, Qt::Key_D, superShift, false, {"dictate"}},
        {"Fix in the popup", true, Qt::Key_E, superShift, false, {"edit"}},
        {"a key held down repeats nothing", true, Qt::Key_D, superShift, true, {}},
        {"no shortcut of ours", true, Qt::Key_D, Qt::ShiftModifier, false, {}},
        {"another chord of the same key", true, Qt::Key_D, Qt::MetaModifier, false, {}},
        // Without a popup the desktop's grab sees the shortcut itself.
        {"no popup", false, Qt::Key_D, superShift, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        // The rows share one fixture, so each sets the popup's state afresh. The last row repeats
        // the first one's chord with the popup hidden, leaving visibility as the only difference.
        popup.setVisible(c.popupOpen);
        field->clear();
        const bool taken = press(c.key, c.modifiers, c.autoRepeat);
        EXPECT_EQ(calls, c.expected);
        if (!c.expected.empty()) {
            EXPECT_TRUE(taken);
            EXPECT_TRUE(field->text().isEmpty()) << "the chord also reached the popup";
        }
    }
}

TEST_F(PopupHotKeysTest, WhileTheShortcutsAreHeldOffOrStoppedThePopupKeepsItsKeys) {
    popup.show();
    {
        // The suspension lasts until the end of this block. Settling after it is taken, and again
        // after the block, lets queued work finish before the next step.
        const auto suspension = hotkeys.suspendRegistrations();
        settle();
        EXPECT_FALSE(press(Qt::Key_D, Qt::MetaModifier | Qt::ShiftModifier));
    }
    settle();
    hotkeys.stop();
    settle();
    EXPECT_FALSE(press(Qt::Key_D, Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_TRUE(calls.empty());
}

} // namespace
} // namespace murla
