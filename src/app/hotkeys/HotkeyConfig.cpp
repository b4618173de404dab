/*
 * Turns a stored key code and modifier mask into the text shown to the user, the chord the desktop
 * registers and JSON, and reads them back from JSON and held keys. One modifier table drives the
 * text and the mask conversions in both directions, so a modifier missing from it would vanish
 * from them all. Validity is a separate question that neither parsing nor conversion asks.
 */
#include "app/hotkeys/HotkeyConfig.hpp"

#include "app/hotkeys/HotkeyKeyNames.hpp"
#include "base/Json.hpp"

#include <array>
#include <limits>
#include <string_view>
#include <utility>

namespace murla {

namespace {

struct ModifierEntry {
    std::uint32_t mask;
    KeyModifier modifier;
    std::string_view name;
};

// In the order the names are shown: Super first, as this desktop's own shortcut lists write it
// ("Super+Shift+D"), then Control, Alt and Shift.
constexpr std::array kModifiers{
    ModifierEntry{hotkey_modifier::command, KeyModifier::super, "Super"},
    ModifierEntry{hotkey_modifier::control, KeyModifier::control, "Control"},
    ModifierEntry{hotkey_modifier::option, KeyModifier::alt, "Alt"},
    ModifierEntry{hotkey_modifier::shift, KeyModifier::shift, "Shift"},
};

// Reads through a signed 64-bit value so the range can be checked before narrowing: 4294967296
// would otherwise wrap to 0, and -1 to 4294967295.
std::uint32_t requireUInt32(const JsonReader& reader, std::string_view key) {
    const JsonReader member = reader.at(key);
    const std::int64_t value = member.asInt64();
    if (value < 0 || value > std::numeric_limits<std::uint32_t>::max()) {
        member.fail("expected an unsigned 32-bit integer");
    }
    return static_cast<std::uint32_t>(value);
}

} // namespace

// Follows table order, not bit order: mask 0x1300 with key code 2 gives "Super+Control+Shift+D",
// although Shift's bit is below Control's.
std::string HotkeyConfig::displayString() const {
    std::string out;
    for (const auto& entry : kModifiers) {
        if ((modifiers & entry.mask) != 0) {
            out += entry.name;
            out += '+';
        }
    }
    return out + hotkeyKeyName(keyCode);
}

bool HotkeyConfig::isValidGlobalShortcut() const {
    if (isModifierOnlyKeyCode(keyCode)) {
        return false;
    }
    // Shift's bit is left out: mask 0x200 gives 0 here and is refused, while 0x300 keeps 0x100 and
    // passes.
    constexpr std::uint32_t kNonShift =
        hotkey_modifier::command | hotkey_modifier::option | hotkey_modifier::control;
    return (modifiers & kNonShift) != 0;
}

KeyChord HotkeyConfig::keyChord() const {
    KeyChord chord{keyCode, {}};
    for (const auto& entry : kModifiers) {
        if ((modifiers & entry.mask) != 0) {
            chord.modifiers = chord.modifiers | entry.modifier;
        }
    }
    return chord;
}

std::uint32_t HotkeyConfig::carbonModifiers(KeyModifiers held) {
    std::uint32_t mask = 0;
    for (const auto& entry : kModifiers) {
        if (held.contains(entry.modifier)) {
            mask |= entry.mask;
        }
    }
    return mask;
}

OrderedJson toJson(const HotkeyConfig& config) {
    OrderedJson out = OrderedJson::object();
    out["keyCode"] = config.keyCode;
    out["modifiers"] = config.modifiers;
    return out;
}

void fromJson(const JsonReader& reader, HotkeyConfig& config) {
    reader.expectObject();
    config.keyCode = requireUInt32(reader, "keyCode");
    config.modifiers = requireUInt32(reader, "modifiers");
}

} // namespace murla
