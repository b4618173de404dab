#pragma once

// Names of the keys a global shortcut can use, by stored virtual key code, as the settings show
// them: "E", "Return", "Space", "Backspace" … and "Key" + the code for keys without a name here
// (function and arrow keys among them).

#include <cstdint>
#include <string>

namespace murla {

std::string hotkeyKeyName(std::uint32_t keyCode);

// The codes of keys that are modifiers (or Caps Lock and Fn) on their own.
bool isModifierOnlyKeyCode(std::uint32_t keyCode);

} // namespace murla
