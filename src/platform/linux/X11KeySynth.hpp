#pragma once

// Synthesized keys through XTest. Before a chord is posted, every modifier key still held down
// (the user's hot key) is released: with Shift or Super down, GTK and Qt see another shortcut and
// Ctrl+V pastes nothing. The modifiers go down `kModifierLead` before the key, which goes down and
// up at once; a post takes that lead and one short round trip.

#include "platform/KeySynth.hpp"
#include "platform/linux/X11Connection.hpp"

#include <chrono>
#include <memory>
#include <mutex>

namespace murla {

class X11KeySynth final : public KeySynth {
public:
    // Throws DesktopUnavailableError.
    X11KeySynth();

    static constexpr std::chrono::milliseconds kModifierLead{20};

    std::optional<SynthesizedKeyEvents> makeChord(const KeyChord& chord) override;
    bool post(const SynthesizedKeyEvents& events) override;

private:
    std::mutex mutex_;
    std::unique_ptr<X11Connection> connection_;
    bool hasXTest_ = false;
};

} // namespace murla
