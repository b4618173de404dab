#pragma once

// The stored hot-key settings name keys by their position on a US layout (virtual key codes);
// X11 names them by keysym. This table translates between the two without Xlib or Qt, so the
// key-grab backend and the shortcut recorder widget read one and the same table. Keysyms are the
// X protocol's numbers (X11/keysymdef.h), passed as plain integers.

#include <cstdint>
#include <optional>

namespace murla {

// The X keysym of a virtual key code of the stored hot-key settings; absent for codes without one.
std::optional<std::uint32_t> keysymForVirtualKey(std::uint32_t keyCode);
// The reverse, for a key the user pressed: the stored code of the key (its unshifted symbol on a
// US layout, so Shift+A is A), modifier keys as codes 54 to 62; absent for keys without a code.
std::optional<std::uint32_t> virtualKeyForKeysym(std::uint32_t keysym);

} // namespace murla
