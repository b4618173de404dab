/*
 * Prints a state as the name of its kind, followed for a failure by its message in parentheses, as
 * in "failed(no space)".
 */
#include "app/dictation/ParakeetRuntimeState.hpp"

#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& out, const ParakeetRuntimeState& state) {
    switch (state.kind()) {
    case ParakeetRuntimeState::Kind::failed:
        return out << "failed(" << state.message() << ")";
    case ParakeetRuntimeState::Kind::notPrepared:
        return out << "notPrepared";
    case ParakeetRuntimeState::Kind::cacheCandidate:
        return out << "cacheCandidate";
    case ParakeetRuntimeState::Kind::preparing:
        return out << "preparing";
    case ParakeetRuntimeState::Kind::ready:
        return out << "ready";
    case ParakeetRuntimeState::Kind::cached:
        return out << "cached";
    }
    // Reached only by a value outside the enum, since the switch names each kind and has no
    // default.
    return out << "unknown";
}

} // namespace murla
