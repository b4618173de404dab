/*
 * Turns chords into events that carry them and records what is made and posted; a chord that
 * cannot be made still counts as made, while a failed post is not recorded.
 */
#include "platform/fake/FakeKeySynth.hpp"

namespace murla {

std::optional<SynthesizedKeyEvents> FakeKeySynth::makeChord(const KeyChord& chord) {
    blocking_.check("FakeKeySynth::makeChord");
    made_.push_back(chord);
    if (unmakeable_.contains(chord.keyCode)) {
        return std::nullopt;
    }
    return SynthesizedKeyEvents{chord, chord.keyCode};
}

bool FakeKeySynth::post(const SynthesizedKeyEvents& events) {
    blocking_.check("FakeKeySynth::post");
    if (!postSucceeds_) {
        return false;
    }
    // Recorded first, so the handler already sees this chord in posted().
    posted_.push_back(events.chord);
    if (onPost_) {
        onPost_(events.chord);
    }
    return true;
}

} // namespace murla
