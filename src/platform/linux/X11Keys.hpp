#pragma once

// Translation of the product's key chords to X11 keys and modifier masks.

#include "platform/KeyChord.hpp"

#include <X11/Xlib.h>

#include <optional>

namespace murla {

// The X keysym of a virtual key code of the stored hot-key settings; absent for codes without one.
std::optional<KeySym> keysymForVirtualKey(std::uint32_t keyCode);

// Modifier masks of this server's keyboard map (Super and NumLock live on whichever ModN the
// map puts them).
struct X11ModifierMasks {
    unsigned int alt = Mod1Mask;
    unsigned int super = Mod4Mask;
    unsigned int numLock = Mod2Mask;

    unsigned int maskOf(KeyModifiers modifiers) const;
    // The masks that say nothing about the chord: Caps Lock and Num Lock.
    unsigned int lockMasks() const { return LockMask | numLock; }
    static X11ModifierMasks read(Display* display);
};

} // namespace murla
