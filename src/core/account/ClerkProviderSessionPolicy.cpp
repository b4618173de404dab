/*
 * Awaits the given sign-out to its end before finishing, or finishes without calling it when no
 * session is active.
 */
#include "core/account/ClerkProviderSessionPolicy.hpp"

namespace murla {

Task<void>
ClerkProviderSessionPolicy::reconcileBeforeEmailCode(bool hasActiveSession,
                                                     std::function<Task<void>()> signOut) {
    if (!hasActiveSession) {
        co_return;
    }
    co_await signOut();
}

} // namespace murla
