/*
 * Reads which ModN bits the server's keyboard map gives to Alt, Super and Num Lock, and builds X
 * modifier masks from them. read() fills the masks and maskOf() uses them, so a mask built after
 * the map changes needs a fresh read().
 */
#include "platform/linux/X11Keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace murla {

static_assert(X11ModifierMasks::kLockMask == LockMask && X11ModifierMasks::kMod1Mask == Mod1Mask &&
              X11ModifierMasks::kMod2Mask == Mod2Mask && X11ModifierMasks::kMod4Mask == Mod4Mask);

unsigned int X11ModifierMasks::maskOf(KeyModifiers modifiers) const {
    unsigned int mask = 0;
    if (modifiers.contains(KeyModifier::control)) {
        mask |= ControlMask;
    }
    if (modifiers.contains(KeyModifier::shift)) {
        mask |= ShiftMask;
    }
    if (modifiers.contains(KeyModifier::alt)) {
        mask |= alt;
    }
    if (modifiers.contains(KeyModifier::super)) {
        mask |= super;
    }
    return mask;
}

X11ModifierMasks X11ModifierMasks::read(Display* display) {
    X11ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        // Without a map, the defaults of the struct stand; so does the default of a key found in
        // no row.
        return masks;
    }
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    const KeyCode superLeft = XKeysymToKeycode(display, XK_Super_L);
    const KeyCode altLeft = XKeysymToKeycode(display, XK_Alt_L);
    // Rows 3 to 7 are Mod1 to Mod5.
    for (int row = 3; row < 8; ++row) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
            // Zero is both an empty slot and the code of a keysym without a key, so an empty slot
            // would otherwise match a missing Super.
            if (code == 0) {
                continue;
            }
            // The row number is the bit number: row 6 gives 64, which is Mod4Mask.
            const unsigned int mask = 1U << row;
            if (code == numLock) {
                masks.numLock = mask;
            } else if (code == superLeft) {
                masks.super = mask;
            } else if (code == altLeft) {
                masks.alt = mask;
            }
        }
    }
    XFreeModifiermap(map);
    return masks;
}

} // namespace murla
