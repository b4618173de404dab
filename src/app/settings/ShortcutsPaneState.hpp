#pragma once

// What the Shortcuts pane shows and how its recording state moves: which action is being
// recorded, the information line and the error line. Pure: the pane hands in the hot-key
// manager's answers and shows the state that comes back.

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/hotkeys/HotkeyConfig.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

// The four rows, in order.
inline constexpr std::array<std::string_view, 4> kShortcutActionKeys{
    hotkey_action::editSelection, hotkey_action::nativeSelection, hotkey_action::translateSelection,
    hotkey_action::dictate};

// "Fix", "Native", "Translate", "Dictate"; any other key as it stands.
std::string shortcutLabel(std::string_view key);
// "checkmark.seal", "wand.and.stars", "translate", "mic"; any other key "keyboard".
std::string shortcutIcon(std::string_view key);

struct ShortcutsPaneState {
    std::optional<std::string> recordingHotkeyKey;
    std::string hotkeyMessage;
    std::string hotkeyError;

    bool operator==(const ShortcutsPaneState&) const = default;
};

namespace shortcuts_pane {

inline constexpr std::string_view kInvalidShortcutMessage =
    "Use at least Super, Alt, or Control with a non-modifier key.";
inline constexpr std::string_view kResetAllMessage = "Shortcuts reset.";

// "That shortcut is already used by <label>."
std::string duplicateMessage(std::string_view otherKey);

// "Change" (or "Press keys…" on the recording row).
ShortcutsPaneState beginRecording(ShortcutsPaneState state, std::string_view key);
// The manager's answer to a recorded shortcut for `key`.
ShortcutsPaneState applyResult(ShortcutsPaneState state, std::string_view key,
                               const GlobalHotkeyManager::HotkeyUpdateResult& result);
// Escape: recording ends, both lines stay.
ShortcutsPaneState cancelRecording(ShortcutsPaneState state);
// After the manager reset every shortcut.
ShortcutsPaneState resetAll(ShortcutsPaneState state);

// The row's shortcut text: the stored shortcut as the settings name it, or "Not set".
std::string rowShortcutText(const HotkeyMap& map, std::string_view key);
// "Press keys…" on the row being recorded, else "Change".
std::string changeButtonTitle(const ShortcutsPaneState& state, std::string_view key);
// Disabled only while another row records.
bool isChangeEnabled(const ShortcutsPaneState& state, std::string_view key);

// The action other than `key` that already holds `key`'s default shortcut, if any: resetting
// `key` would then give two actions one chord, so the pane refuses it.
std::optional<std::string> resetConflict(const HotkeyMap& map, std::string_view key);

} // namespace shortcuts_pane

} // namespace murla
