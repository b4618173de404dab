/*
 * Streams a sign-in state as the bare name of its kind, leaving an error's message out; "unknown"
 * appears only for a kind value outside the enumerators.
 */
#include "app/account/CloudAuthState.hpp"

#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& out, const CloudAuthState& state) {
    switch (state.kind()) {
    case CloudAuthState::Kind::signedOut:
        return out << "signedOut";
    case CloudAuthState::Kind::signingIn:
        return out << "signingIn";
    case CloudAuthState::Kind::signedIn:
        return out << "signedIn";
    case CloudAuthState::Kind::needsRefresh:
        return out << "needsRefresh";
    case CloudAuthState::Kind::error:
        return out << "error";
    }
    return out << "unknown";
}

} // namespace murla
