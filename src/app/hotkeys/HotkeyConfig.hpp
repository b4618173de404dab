#pragma once

// One global shortcut as it is stored: a virtual key code and a modifier mask in the stored
// shortcut format (Command 0x100, Shift 0x200, Option 0x800, Control 0x1000). Stored shortcuts
// keep these codes so that settings written by every version of the product read back
// unchanged; the desktop sees them only as a KeyChord, where Command is Super and Option is Alt.

#include "base/JsonFwd.hpp"
#include "platform/KeyChord.hpp"

#include <cstdint>
#include <string>

namespace murla {

namespace hotkey_modifier {
inline constexpr std::uint32_t command = 0x100;
inline constexpr std::uint32_t shift = 0x200;
inline constexpr std::uint32_t option = 0x800;
inline constexpr std::uint32_t control = 0x1000;
} // namespace hotkey_modifier

struct HotkeyConfig {
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;

    // What the user reads in the settings: "Super+Control+Alt+Shift+E".
    std::string displayString() const;
    // A key that is not a modifier itself, held with Super, Alt or Control (Shift alone would
    // swallow ordinary typing).
    bool isValidGlobalShortcut() const;
    // The chord the desktop registers; bits of the mask other than the four modifiers are dropped.
    KeyChord keyChord() const;

    // The physical modifiers held in a key event (the shortcut recorder's) to the stored mask.
    static std::uint32_t carbonModifiers(KeyModifiers modifiers);

    bool operator==(const HotkeyConfig&) const = default;
};

// {"keyCode": n, "modifiers": n}; both required, whole numbers within 32 bits.
OrderedJson toJson(const HotkeyConfig& config);
void fromJson(const JsonReader& reader, HotkeyConfig& config);

} // namespace murla
