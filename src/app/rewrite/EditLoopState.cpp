/*
 * Streams a state as the bare name of its kind, with the message in parentheses for an error
 * alone.
 */
#include "app/rewrite/EditLoopState.hpp"

#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& out, const EditLoopState& state) {
    switch (state.kind()) {
    case EditLoopState::Kind::idle:
        return out << "idle";
    case EditLoopState::Kind::captured:
        return out << "captured";
    case EditLoopState::Kind::rewriting:
        return out << "rewriting";
    case EditLoopState::Kind::preview:
        return out << "preview";
    case EditLoopState::Kind::applying:
        return out << "applying";
    case EditLoopState::Kind::applied:
        return out << "applied";
    case EditLoopState::Kind::error:
        return out << "error(" << state.message() << ")";
    }
    // Reached only by a value outside the enumerators; a new kind without its own case would print
    // this too.
    return out << "unknown";
}

} // namespace murla
