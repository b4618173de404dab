/*
 * Keeps registrations in a map by id and finds them by chord with a linear search.
 * registerHotKey() refuses a chord that is taken or already registered, so at most one
 * registration holds a given chord. That gives press() and release() a single handler to run.
 */
#include "platform/fake/FakeHotKeys.hpp"

#include <algorithm>

namespace murla {

std::optional<HotKeyId> FakeHotKeys::holderOf(const KeyChord& chord) const {
    for (const auto& [id, registration] : registrations_) {
        if (registration.chord == chord) {
            return id;
        }
    }
    return std::nullopt;
}

bool FakeHotKeys::press(const KeyChord& chord) {
    auto id = holderOf(chord);
    if (!id) {
        return false;
    }
    // Copied: the handler may unregister itself.
    auto handler = registrations_.at(*id).pressed;
    // An empty handler is skipped, yet the result stays true: it tells whether the chord is held,
    // not whether anything ran.
    if (handler) {
        handler();
    }
    return true;
}

bool FakeHotKeys::release(const KeyChord& chord) {
    auto id = holderOf(chord);
    if (!id) {
        return false;
    }
    // Copied as in press(), because the handler may erase this registration while it runs.
    auto handler = registrations_.at(*id).released;
    if (handler) {
        handler();
    }
    return true;
}

std::vector<KeyChord> FakeHotKeys::registeredChords() const {
    std::vector<KeyChord> out;
    for (const auto& [id, registration] : registrations_) {
        out.push_back(registration.chord);
    }
    return out;
}

HotKeyId FakeHotKeys::registerHotKey(const KeyChord& chord, Handler pressed, Handler released) {
    blocking_.check("FakeHotKeys::registerHotKey");
    if (unavailable_) {
        throw HotKeyError::unavailable({});
    }
    // Registering the same chord twice in one process fails like another client's grab would.
    if (std::ranges::find(taken_, chord) != taken_.end() || holderOf(chord)) {
        throw HotKeyError::conflict();
    }
    // Ids only grow, so unregistering an old id cannot remove a later registration.
    const HotKeyId id = nextId_++;
    registrations_[id] = Registration{chord, std::move(pressed), std::move(released)};
    return id;
}

void FakeHotKeys::unregisterHotKey(HotKeyId id) {
    blocking_.check("FakeHotKeys::unregisterHotKey");
    registrations_.erase(id);
}

} // namespace murla
