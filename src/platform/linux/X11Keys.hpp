#pragma once

// Translation of the product's key chords to X11 keys and modifier masks.

#include "platform/KeyChord.hpp"
#include "platform/KeysymTable.hpp"

#include "platform/linux/X11Connection.hpp"

#include <optional>

namespace murla {

// Modifier masks of this server's keyboard map (Super and NumLock live on whichever ModN the
// map puts them).
struct X11ModifierMasks {
    // Xlib's LockMask, Mod1Mask, Mod2Mask and Mod4Mask (checked against them where Xlib is seen).
    static constexpr unsigned int kLockMask = 1U << 1;
    static constexpr unsigned int kMod1Mask = 1U << 3;
    static constexpr unsigned int kMod2Mask = 1U << 4;
    static constexpr unsigned int kMod4Mask = 1U << 6;

    unsigned int alt = kMod1Mask;
    unsigned int super = kMod4Mask;
    unsigned int numLock = kMod2Mask;

    unsigned int maskOf(KeyModifiers modifiers) const;
    // The masks that say nothing about the chord: Caps Lock and Num Lock.
    unsigned int lockMasks() const { return kLockMask | numLock; }
    static X11ModifierMasks read(Display* display);
};

} // namespace murla
