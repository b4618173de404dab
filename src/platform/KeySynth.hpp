#pragma once

// Synthesized key presses into whichever application has the keyboard focus (the paste, copy
// and undo shortcuts). Text itself is never typed this way: it goes by paste or accessibility.

#include "platform/KeyChord.hpp"

#include <cstdint>
#include <optional>

namespace murla {

// A chord the backend has found the keys for, ready to post: key down, then key up, with its
// modifiers held around them.
struct SynthesizedKeyEvents {
    KeyChord chord;
    std::uint32_t nativeKeyCode = 0; // the backend's key for chord.keyCode

    bool operator==(const SynthesizedKeyEvents&) const = default;
};

class KeySynth {
public:
    virtual ~KeySynth() = default;

    // Absent when the key cannot be made on this keyboard or no desktop is reachable. Blocks for
    // a keyboard-map round trip to the X server (milliseconds; as long as the server takes).
    virtual std::optional<SynthesizedKeyEvents> makeChord(const KeyChord& chord) = 0;
    // Posts the chord to the focused application. Modifiers the user still holds (the hot key
    // that started the action) are released first, since with Shift or Super down the target
    // sees a different shortcut. False when nothing could be posted. Blocks until the X server
    // has taken the events (a round trip; as long as the server takes).
    virtual bool post(const SynthesizedKeyEvents& events) = 0;
};

} // namespace murla
