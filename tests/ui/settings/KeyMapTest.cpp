/*
 * Checks how a key press becomes a stored hotkey: a key code with modifier bits, plus a verdict on
 * whether to accept, reject, ignore or cancel. Hand-made Qt key events go through
 * keyEventToHotkeyConfig() and are compared with a table and with the hotkey manager's defaults.
 * The last test runs the keysym table in both directions to show that they agree.
 */
#include "ui/settings/HotkeyRecorder.hpp"

#include "platform/KeysymTable.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "support/ui/OffscreenApplication.hpp"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace murla::ui {
namespace {

// X keysyms (X11/keysymdef.h), spelled out so no Xlib header reaches the widgets.
constexpr quint32 kXK_A = 0x41, kXK_D = 0x44, kXK_E = 0x45, kXK_R = 0x52, kXK_T = 0x54;
constexpr quint32 kXK_k = 0x6b, kXK_exclam = 0x21, kXK_Escape = 0xff1b, kXK_Shift_L = 0xffe1;
constexpr quint32 kXK_Super_L = 0xffeb, kXK_ISO_Left_Tab = 0xfe20, kXK_F5 = 0xffc2;

// The keysym goes into the event's native virtual key, where Qt puts it on X11; scan code and
// native modifiers stay zero.
QKeyEvent keysymEvent(int qtKey, Qt::KeyboardModifiers modifiers, quint32 keysym) {
    return QKeyEvent(QEvent::KeyPress, qtKey, modifiers, 0, keysym, 0);
}

// Carries no native key at all, so the mapping has to work from the Qt key alone.
QKeyEvent qtEvent(int qtKey, Qt::KeyboardModifiers modifiers) {
    return QKeyEvent(QEvent::KeyPress, qtKey, modifiers);
}

using Kind = RecordedKey::Kind;

TEST(HotkeyKeyMapTest, KeysymsAndQtKeysGiveTheStoredCodes) {
    // The name is printed when a case fails, since the loop would otherwise not say which row it
    // was on.
    struct Case {
        const char* name;
        QKeyEvent event;
        RecordedKey expected;
    };
    // Qt reports the Super key as Meta on Linux.
    const Qt::KeyboardModifiers shiftSuper = Qt::ShiftModifier | Qt::MetaModifier;
    // The second number in each expected pair holds the modifier bits: 0x100 for Super and 0x200
    // for Shift, so Shift with Super is 0x300, and Ctrl with Alt is 0x1800. A rejected chord still
    // reports its key, as Shift+A does with code 0 and 0x200, unless the key has no code.
    const Case cases[] = {
        {"Shift+A beeps",
         keysymEvent(Qt::Key_A, Qt::ShiftModifier, kXK_A),
         {Kind::rejected, {0, 0x200}}},
        {"Ctrl+Alt+K",
         keysymEvent(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier, kXK_k),
         {Kind::shortcut, {40, 0x1800}}},
        {"Ctrl+Alt+K without keysym",
         qtEvent(Qt::Key_K, Qt::ControlModifier | Qt::AltModifier),
         {Kind::shortcut, {40, 0x1800}}},
        {"Shift+Escape cancels",
         keysymEvent(Qt::Key_Escape, Qt::ShiftModifier, kXK_Escape),
         {Kind::cancel, {}}},
        {"Super+Escape cancels", qtEvent(Qt::Key_Escape, Qt::MetaModifier), {Kind::cancel, {}}},
        {"Shift+Super+1 names the key, not the symbol",
         keysymEvent(Qt::Key_Exclam, shiftSuper, kXK_exclam),
         {Kind::shortcut, {18, 0x300}}},
        {"Shift+Tab is Tab",
         keysymEvent(Qt::Key_Backtab, shiftSuper, kXK_ISO_Left_Tab),
         {Kind::shortcut, {48, 0x300}}},
        {"Super+F5",
         keysymEvent(Qt::Key_F5, Qt::MetaModifier, kXK_F5),
         {Kind::shortcut, {96, 0x100}}},
        {"a lone Shift waits for the chord",
         keysymEvent(Qt::Key_Shift, Qt::ShiftModifier, kXK_Shift_L),
         {Kind::ignored, {56, 0}}},
        {"a lone Super waits too",
         qtEvent(Qt::Key_Meta, Qt::MetaModifier),
         {Kind::ignored, {55, 0}}},
        {"a key without a code beeps",
         qtEvent(Qt::Key_MediaPlay, Qt::ControlModifier),
         {Kind::rejected, {}}},
    };
    for (const Case& c : cases) {
        const RecordedKey recorded = keyEventToHotkeyConfig(c.event);
        EXPECT_EQ(recorded.kind, c.expected.kind) << c.name;
        // Qt reports a modifier key's own press with or without its flag, depending on version.
        if (c.expected.kind != Kind::ignored) {
            EXPECT_EQ(recorded.config, c.expected.config) << c.name;
        }
    }
}

TEST(HotkeyKeyMapTest, TheDefaultChordsRecordAsTheDefaults) {
    const Qt::KeyboardModifiers shiftSuper = Qt::ShiftModifier | Qt::MetaModifier;
    const HotkeyMap& defaults = GlobalHotkeyManager::defaults();
    EXPECT_EQ(keyEventToHotkeyConfig(keysymEvent(Qt::Key_E, shiftSuper, kXK_E)).config,
              defaults.at("editSelection"));
    EXPECT_EQ(keyEventToHotkeyConfig(keysymEvent(Qt::Key_R, shiftSuper, kXK_R)).config,
              defaults.at("nativeSelection"));
    // Translate is the one chord here that adds Alt to Shift and Super.
    EXPECT_EQ(
        keyEventToHotkeyConfig(keysymEvent(Qt::Key_T, shiftSuper | Qt::AltModifier, kXK_T)).config,
        defaults.at("translateSelection"));
    EXPECT_EQ(keyEventToHotkeyConfig(keysymEvent(Qt::Key_D, shiftSuper, kXK_D)).config,
              defaults.at("dictate"));
}

TEST(HotkeyKeyMapTest, EveryCodeWithAKeysymMapsBackToItself) {
    // Codes without a keysym are skipped. For the others the way back must give the same code, so
    // two codes sharing one keysym would fail here.
    for (std::uint32_t code = 0; code < 128; ++code) {
        if (const auto keysym = keysymForVirtualKey(code)) {
            EXPECT_EQ(virtualKeyForKeysym(*keysym), code) << code;
        }
    }
    // The same code 55 that a lone Super press gives in the table above.
    EXPECT_EQ(virtualKeyForKeysym(kXK_Super_L), 55U);
    // A keysym outside the table yields no value rather than some default code, which matters
    // because 0 is itself a valid code.
    EXPECT_EQ(virtualKeyForKeysym(0x10000UL), std::nullopt);
}

} // namespace
} // namespace murla::ui
