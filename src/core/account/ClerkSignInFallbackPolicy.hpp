#pragma once

// When an e-mail-code sign-in at the hosted sign-in service fails because no account exists yet,
// the sign-in turns into a sign-up with the same address. Only these two error codes of the
// service mean that; every other code fails the attempt.

#include <string_view>

namespace murla {

struct ClerkSignInFallbackPolicy {
    // Exact, case-sensitive match of the service's error code.
    static bool shouldCreateAccount(std::string_view clerkErrorCode);
};

} // namespace murla
