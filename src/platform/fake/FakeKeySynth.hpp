#pragma once

// Records the chords a test's code synthesizes. `onPost` lets a test play the target
// application (read the pasteboard on Ctrl+V, write one on Ctrl+C).

#include "platform/KeySynth.hpp"

#include <functional>
#include <set>
#include <vector>

namespace murla {

class FakeKeySynth final : public KeySynth {
public:
    void failMaking(std::uint32_t keyCode) { unmakeable_.insert(keyCode); }
    void setPostSucceeds(bool succeeds) { postSucceeds_ = succeeds; }
    void onPost(std::function<void(const KeyChord&)> handler) { onPost_ = std::move(handler); }

    const std::vector<KeyChord>& made() const { return made_; }
    const std::vector<KeyChord>& posted() const { return posted_; }

    std::optional<SynthesizedKeyEvents> makeChord(const KeyChord& chord) override;
    bool post(const SynthesizedKeyEvents& events) override;

private:
    std::set<std::uint32_t> unmakeable_;
    bool postSucceeds_ = true;
    std::function<void(const KeyChord&)> onPost_;
    std::vector<KeyChord> made_;
    std::vector<KeyChord> posted_;
};

} // namespace murla
