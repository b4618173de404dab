/*
 * Builds the texts of the shortcut rows and computes the pane's next state. Each transition takes
 * the state by value and returns the changed copy, so the caller has to store what comes back. The
 * recording key drives the rows: beginRecording sets it, applyResult clears it only on success,
 * and cancelRecording and resetAll clear it unconditionally.
 */
#include "app/settings/ShortcutsPaneState.hpp"

#include <utility>

namespace murla {

namespace {

struct ActionText {
    std::string_view key;
    std::string_view label;
    std::string_view icon;
};

constexpr std::array kActions{
    ActionText{hotkey_action::editSelection, "Fix", "checkmark.seal"},
    ActionText{hotkey_action::nativeSelection, "Native", "wand.and.stars"},
    ActionText{hotkey_action::translateSelection, "Translate", "translate"},
    ActionText{hotkey_action::dictate, "Dictate", "mic"},
};

// The pointer leads into a static table and stays valid; null means an unknown key, for which the
// callers supply their own fallback.
const ActionText* actionText(std::string_view key) {
    for (const auto& action : kActions) {
        if (action.key == key) {
            return &action;
        }
    }
    return nullptr;
}

} // namespace

std::string shortcutLabel(std::string_view key) {
    const ActionText* action = actionText(key);
    // Copied into a string, so the result does not depend on the buffer behind `key`.
    return std::string(action ? action->label : key);
}

std::string shortcutIcon(std::string_view key) {
    const ActionText* action = actionText(key);
    return std::string(action ? action->icon : "keyboard");
}

namespace shortcuts_pane {

std::string duplicateMessage(std::string_view otherKey) {
    return "That shortcut is already used by " + shortcutLabel(otherKey) + ".";
}

// A recording already under way on another row is simply replaced, and the error of an earlier
// attempt goes.
ShortcutsPaneState beginRecording(ShortcutsPaneState state, std::string_view key) {
    state.hotkeyError.clear();
    state.hotkeyMessage = "Press a shortcut for " + shortcutLabel(key) + ", or Escape to cancel.";
    state.recordingHotkeyKey = std::string(key);
    return state;
}

// A refused shortcut leaves the recording key and the information line alone, so the row still
// shows as recording with its prompt beside the error.
ShortcutsPaneState applyResult(ShortcutsPaneState state, std::string_view key,
                               const GlobalHotkeyManager::HotkeyUpdateResult& result) {
    using Kind = GlobalHotkeyManager::HotkeyUpdateResult::Kind;
    switch (result.kind) {
    case Kind::updated:
        state.hotkeyMessage = shortcutLabel(key) + " shortcut updated.";
        state.hotkeyError.clear();
        state.recordingHotkeyKey.reset();
        break;
    case Kind::invalidShortcut:
        state.hotkeyError = std::string(kInvalidShortcutMessage);
        break;
    case Kind::duplicate:
        state.hotkeyError = duplicateMessage(result.duplicateActionKey);
        break;
    }
    return state;
}

ShortcutsPaneState cancelRecording(ShortcutsPaneState state) {
    state.recordingHotkeyKey.reset();
    return state;
}

ShortcutsPaneState resetAll(ShortcutsPaneState state) {
    state.recordingHotkeyKey.reset();
    state.hotkeyError.clear();
    state.hotkeyMessage = std::string(kResetAllMessage);
    return state;
}

std::string rowShortcutText(const HotkeyMap& map, std::string_view key) {
    const auto found = map.find(key);
    return found == map.end() ? std::string("Not set") : found->second.displayString();
}

std::string changeButtonTitle(const ShortcutsPaneState& state, std::string_view key) {
    // An empty optional equals no key, so every row reads "Change" while nothing records.
    return state.recordingHotkeyKey == key ? std::string("Press keys\u2026")
                                           : std::string("Change");
}

bool isChangeEnabled(const ShortcutsPaneState& state, std::string_view key) {
    return !state.recordingHotkeyKey || *state.recordingHotkeyKey == key;
}

// If Dictate holds Fix's default chord, asking for Fix returns the key of Dictate. A key without a
// default has nothing to clash with and gives nullopt.
std::optional<std::string> resetConflict(const HotkeyMap& map, std::string_view key) {
    const HotkeyMap& defaults = GlobalHotkeyManager::defaults();
    const auto standard = defaults.find(key);
    if (standard == defaults.end()) {
        return std::nullopt;
    }
    return GlobalHotkeyManager::duplicateHotkeyKey(standard->second, map, key);
}

} // namespace shortcuts_pane

} // namespace murla
