#pragma once

// Registered hot keys in memory; the test presses and releases them. Chords marked as taken
// fail with the conflict error, as another application's registration would.

#include "base/async/BlockingCheck.hpp"
#include "platform/HotKeys.hpp"

#include <map>
#include <optional>
#include <vector>

namespace murla {

class FakeHotKeys final : public HotKeys {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }

    void takeByOtherApplication(const KeyChord& chord) { taken_.push_back(chord); }
    void setUnavailable(bool unavailable) { unavailable_ = unavailable; }

    // Runs the handlers of the registration holding `chord`; false when none holds it.
    bool press(const KeyChord& chord);
    bool release(const KeyChord& chord);
    std::vector<KeyChord> registeredChords() const;

    HotKeyId registerHotKey(const KeyChord& chord, Handler pressed, Handler released) override;
    void unregisterHotKey(HotKeyId id) override;

private:
    struct Registration {
        KeyChord chord;
        Handler pressed;
        Handler released;
    };
    std::optional<HotKeyId> holderOf(const KeyChord& chord) const;

    std::map<HotKeyId, Registration> registrations_;
    std::vector<KeyChord> taken_;
    bool unavailable_ = false;
    HotKeyId nextId_ = 1;
    BlockingCallCheck blocking_;
};

} // namespace murla
