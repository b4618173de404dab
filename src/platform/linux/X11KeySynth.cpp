/*
 * Turns a key chord into a server key code and plays it through XTest. makeChord() finds the code
 * and gives nothing when XTest or the key is absent; post() then releases held modifiers, presses
 * the chord's own, taps the key and lifts them again. Both hold one mutex throughout because they
 * share a single X connection, so a second caller waits out the whole post.
 */
#include "platform/linux/X11KeySynth.hpp"

#include "base/async/BlockingCheck.hpp"
#include "platform/linux/X11Keys.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <thread>
#include <vector>

namespace murla {

namespace {

// Key codes currently down that act as modifiers other than the locks.
std::vector<KeyCode> heldModifierKeys(Display* display) {
    std::vector<KeyCode> held;
    char keys[32];
    XQueryKeymap(display, keys);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return held;
    }
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    for (int row = 0; row < 8; ++row) {
        if (row == LockMapIndex) {
            continue;
        }
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
            // Zero fills the unused slots of a row. Num Lock is dropped by key code because,
            // unlike Caps Lock, it has no fixed row to skip.
            if (code == 0 || code == numLock) {
                continue;
            }
            // The keymap holds one bit per key code: code 37 is bit 5 of byte 4.
            if ((keys[code / 8] & (1 << (code % 8))) != 0) {
                held.push_back(code);
            }
        }
    }
    XFreeModifiermap(map);
    return held;
}

} // namespace

X11KeySynth::X11KeySynth() : connection_(X11Connection::open()) {
    int eventBase = 0;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    hasXTest_ = XTestQueryExtension(connection_->display(), &eventBase, &errorBase, &major, &minor);
}

std::optional<SynthesizedKeyEvents> X11KeySynth::makeChord(const KeyChord& chord) {
    checkMayBlock("X11KeySynth::makeChord");
    std::lock_guard lock(mutex_);
    const auto keysym = keysymForVirtualKey(chord.keyCode);
    if (!hasXTest_ || !keysym) {
        return std::nullopt;
    }
    const KeyCode code = XKeysymToKeycode(connection_->display(), *keysym);
    if (code == 0) {
        return std::nullopt;
    }
    return SynthesizedKeyEvents{chord, code};
}

bool X11KeySynth::post(const SynthesizedKeyEvents& events) {
    checkMayBlock("X11KeySynth::post");
    std::lock_guard lock(mutex_);
    // KeyCode has 8 bits, so a larger value would be cut to another key: 256 would become 0.
    if (!hasXTest_ || events.nativeKeyCode == 0 || events.nativeKeyCode > 255) {
        return false;
    }
    Display* display = connection_->display();
    X11ErrorTrap trap(display);
    for (const KeyCode held : heldModifierKeys(display)) {
        XTestFakeKeyEvent(display, held, False, CurrentTime);
    }
    std::vector<KeyCode> modifiers;
    const std::pair<KeyModifier, KeySym> modifierKeys[] = {
        {KeyModifier::control, XK_Control_L},
        {KeyModifier::shift, XK_Shift_L},
        {KeyModifier::alt, XK_Alt_L},
        {KeyModifier::super, XK_Super_L},
    };
    for (const auto& [modifier, keysym] : modifierKeys) {
        if (events.chord.modifiers.contains(modifier)) {
            const KeyCode code = XKeysymToKeycode(display, keysym);
            // All codes are looked up before the first press, so a missing modifier key ends the
            // post with none of the chord's keys down.
            if (code == 0) {
                return false;
            }
            modifiers.push_back(code);
        }
    }
    for (const KeyCode code : modifiers) {
        XTestFakeKeyEvent(display, code, True, CurrentTime);
    }
    // The modifiers go down a moment before the key, as a person's do: QtWebEngine (Falkon)
    // pastes a Ctrl+V whose V follows its Ctrl at once twice, once in the page and once more as
    // the window's own shortcut. How long the key itself stays down makes no difference there.
    if (!modifiers.empty()) {
        // Without the flush the presses could wait in Xlib's buffer during the sleep and reach the
        // server together with the key.
        XFlush(display);
        std::this_thread::sleep_for(kModifierLead);
    }
    const auto key = static_cast<KeyCode>(events.nativeKeyCode);
    XTestFakeKeyEvent(display, key, True, CurrentTime);
    XTestFakeKeyEvent(display, key, False, CurrentTime);
    // Released in reverse: Ctrl, Shift, V down becomes V, Shift, Ctrl up.
    for (auto it = modifiers.rbegin(); it != modifiers.rend(); ++it) {
        XTestFakeKeyEvent(display, *it, False, CurrentTime);
    }
    return trap.sync() == 0;
}

} // namespace murla
