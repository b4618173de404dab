#pragma once

// Before a new e-mail code is requested, a session that the hosted sign-in service still holds
// from an earlier sign-in is signed out first; otherwise the service refuses to start a second
// one. A failed sign-out aborts the request for a code with the sign-out's own error.

#include "base/async/Task.hpp"

#include <functional>

namespace murla {

struct ClerkProviderSessionPolicy {
    // Runs `signOut` only when `hasActiveSession`; its error leaves unchanged.
    static Task<void> reconcileBeforeEmailCode(bool hasActiveSession,
                                               std::function<Task<void>()> signOut);
};

} // namespace murla
