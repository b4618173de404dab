/*
 * Derives the owner scope of the account settings from a session, leaving the rule to
 * `AccountSettingsOwnership`.
 */
#include "app/state/MurlaAppState.hpp"

#include "app/account/AccountSettingsOwnership.hpp"

namespace murla {

std::optional<AccountSettingsOwnerScope>
MurlaAppState::accountSettingsOwnerScope(const CloudAuthSession& session) {
    return AccountSettingsOwnership::ownerScope(session);
}

} // namespace murla
