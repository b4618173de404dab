#pragma once

// Records the chords a test's code synthesizes. `onPost` lets a test play the target
// application (read the pasteboard on Ctrl+V, write one on Ctrl+C).

#include "base/async/BlockingCheck.hpp"
#include "platform/KeySynth.hpp"

#include <functional>
#include <set>
#include <vector>

namespace murla {

class FakeKeySynth final : public KeySynth {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }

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
    BlockingCallCheck blocking_;
};

} // namespace murla
