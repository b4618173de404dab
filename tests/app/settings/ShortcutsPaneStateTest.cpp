/*
 * Checks the shortcuts pane as a set of state transitions: begin recording, apply the hotkey
 * manager's result, cancel, or reset all. Each step takes a state and returns a new one, so the
 * tests branch several outcomes from the same recording state. Three fields carry the pane: the
 * action being recorded, an information line and an error line. Label lookups, row texts and the
 * check for conflicting resets complete it.
 */
#include "app/settings/ShortcutsPaneState.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Result = GlobalHotkeyManager::HotkeyUpdateResult;
namespace pane = shortcuts_pane;

TEST(ShortcutsPaneStateTest, LabelsIconsAndDefaultRows) {
    EXPECT_EQ(shortcutLabel("translateSelection"), "Translate");
    EXPECT_EQ(shortcutIcon("dictate"), "mic");
    // Lookups are case-sensitive: "Dictate" is not the key "dictate", so the label falls back to
    // the text itself and the icon to the general keyboard.
    EXPECT_EQ(shortcutLabel("Dictate"), "Dictate") << "an unknown key stands as it is";
    EXPECT_EQ(shortcutIcon("Dictate"), "keyboard");

    const HotkeyMap& defaults = GlobalHotkeyManager::defaults();
    std::vector<std::string> rows;
    for (auto key : kShortcutActionKeys) {
        rows.push_back(pane::rowShortcutText(defaults, key));
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"Super+Shift+E", "Super+Shift+R", "Super+Alt+Shift+T",
                                              "Super+Shift+D"}));
    // Works on a copy, since the defaults are a shared constant map. An action without an entry
    // reads "Not set" instead of failing.
    HotkeyMap missing = defaults;
    missing.erase("dictate");
    EXPECT_EQ(pane::rowShortcutText(missing, "dictate"), "Not set");
}

TEST(ShortcutsPaneStateTest, RecordingMovesThroughItsStates) {
    ShortcutsPaneState state;
    // A leftover error is planted so that the check below proves that beginning a recording clears
    // it.
    state.hotkeyError = "old error";
    state = pane::beginRecording(state, "editSelection");
    EXPECT_EQ(state.recordingHotkeyKey, "editSelection");
    EXPECT_EQ(state.hotkeyMessage, "Press a shortcut for Fix, or Escape to cancel.");
    EXPECT_EQ(state.hotkeyError, "");
    EXPECT_EQ(pane::changeButtonTitle(state, "editSelection"), "Press keys\u2026");
    EXPECT_EQ(pane::changeButtonTitle(state, "dictate"), "Change");
    // While one action records, its own button stays usable and the others are locked, so two
    // recordings cannot overlap.
    EXPECT_TRUE(pane::isChangeEnabled(state, "editSelection"));
    EXPECT_FALSE(pane::isChangeEnabled(state, "dictate"));

    // Invalid and duplicate keep recording and the information line.
    ShortcutsPaneState invalid =
        pane::applyResult(state, "editSelection", Result::invalidShortcut());
    EXPECT_EQ(invalid.hotkeyError, "Use at least Super, Alt, or Control with a non-modifier key.");
    EXPECT_EQ(invalid.recordingHotkeyKey, "editSelection");
    EXPECT_EQ(invalid.hotkeyMessage, state.hotkeyMessage);
    // Built on the invalid state, so the new error must replace the old one while the recording
    // goes on.
    ShortcutsPaneState duplicate =
        pane::applyResult(invalid, "editSelection", Result::duplicate("nativeSelection"));
    EXPECT_EQ(duplicate.hotkeyError, "That shortcut is already used by Native.");
    EXPECT_EQ(duplicate.recordingHotkeyKey, "editSelection");
    // A holder without a known label is named by its raw key.
    EXPECT_EQ(pane::applyResult(state, "editSelection", Result::duplicate("custom")).hotkeyError,
              "That shortcut is already used by custom.");

    // Success clears the error left by the duplicate and ends the recording. The message names the
    // action passed in, "dictate", although the state was recording "editSelection".
    ShortcutsPaneState updated = pane::applyResult(duplicate, "dictate", Result::updated());
    EXPECT_EQ(updated.hotkeyMessage, "Dictate shortcut updated.");
    EXPECT_EQ(updated.hotkeyError, "");
    EXPECT_EQ(updated.recordingHotkeyKey, std::nullopt);

    // Escape only ends the recording.
    ShortcutsPaneState escaped = pane::cancelRecording(duplicate);
    EXPECT_EQ(escaped.recordingHotkeyKey, std::nullopt);
    EXPECT_EQ(escaped.hotkeyMessage, duplicate.hotkeyMessage);
    EXPECT_EQ(escaped.hotkeyError, duplicate.hotkeyError);

    // Starts from a state with a recording and an error, so that all three fields are seen to be
    // replaced.
    ShortcutsPaneState reset = pane::resetAll(duplicate);
    EXPECT_EQ(reset, (ShortcutsPaneState{std::nullopt, "Shortcuts reset.", ""}));
}

TEST(ShortcutsPaneStateTest, AResetThatWouldDuplicateAShortcutNamesItsHolder) {
    HotkeyMap map = GlobalHotkeyManager::defaults();
    // With every action on its default, an action's own entry must not count as a conflict with
    // itself.
    EXPECT_EQ(pane::resetConflict(map, "editSelection"), std::nullopt);
    // Dictate moved away from its default, and Native took Dictate's default.
    map["dictate"] = HotkeyConfig{40, hotkey_modifier::control | hotkey_modifier::option};
    map["nativeSelection"] = GlobalHotkeyManager::defaults().at("dictate");
    // The answer is the holder's key, not its label, so the caller can look up the name to show.
    EXPECT_EQ(pane::resetConflict(map, "dictate"), "nativeSelection");
    // An unknown action has nothing to reset to, and so no conflict.
    EXPECT_EQ(pane::resetConflict(map, "other"), std::nullopt);
}

} // namespace
} // namespace murla
