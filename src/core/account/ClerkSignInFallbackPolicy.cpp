/*
 * Two whole-string comparisons decide the answer, so an empty or differently cased code yields
 * false.
 */
#include "core/account/ClerkSignInFallbackPolicy.hpp"

namespace murla {

bool ClerkSignInFallbackPolicy::shouldCreateAccount(std::string_view clerkErrorCode) {
    return clerkErrorCode == "form_identifier_not_found" ||
           clerkErrorCode == "invitation_account_not_exists";
}

} // namespace murla
