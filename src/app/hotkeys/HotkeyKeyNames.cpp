/*
 * Maps key codes to display names through a fixed table and picks out the codes of modifier keys
 * by range.
 */
#include "app/hotkeys/HotkeyKeyNames.hpp"

#include <array>
#include <string_view>

namespace murla {

namespace {

// Indexed by key code from 0 to 53; empty where the code has no name of its own.
constexpr std::array<std::string_view, 54> kKeyNames{
    "A",      "S", "D", "F", "H", "G", "Z",      "X",     "C", "V",                   // 0-9
    "",                                                                               // 10
    "B",      "Q", "W", "E", "R", "Y", "T",                                           // 11-17
    "1",      "2", "3", "4", "6", "5", "=",      "9",     "7", "-",         "8", "0", // 18-29
    "]",      "O", "U", "[", "I", "P", "Return", "L",     "J", "'",         "K", ";", // 30-41
    "\\",     ",", "/", "N", "M", ".", "Tab",    "Space", "`", "Backspace",           // 42-51
    "",                                                                               // 52
    "Escape",                                                                         // 53
};

} // namespace

// The bounds test comes first because it guards the table index. Code 14 gives "E"; code 10 has an
// empty entry and code 96 lies past the table, so they give "Key10" and "Key96".
std::string hotkeyKeyName(std::uint32_t keyCode) {
    if (keyCode < kKeyNames.size() && !kKeyNames[keyCode].empty()) {
        return std::string(kKeyNames[keyCode]);
    }
    return "Key" + std::to_string(keyCode);
}

// Both ends count, and the range starts right after the table's last index, 53.
bool isModifierOnlyKeyCode(std::uint32_t keyCode) {
    return keyCode >= 54 && keyCode <= 63;
}

} // namespace murla
