// The account's operations, as the interface calls them on the state object: the sign-in the
// object works for, and the forwards to the account flows (sign-in, sign-out, the session
// document, the overview and the account's data).

#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/FlowGuard.hpp"

#include <utility>

namespace murla {

AccountMark MurlaAppState::accountMark() const {
    return cloudSession_->accountMark();
}

// ---- Sign-in, sign-out, the session document, the overview and the account's data -----------

Task<void> MurlaAppState::refreshAuthConfig() {
    return accountFlows_->refreshAuthConfig();
}

Task<void> MurlaAppState::sendClerkEmailCode() {
    return accountFlows_->sendClerkEmailCode();
}

Task<void> MurlaAppState::verifyClerkEmailCode() {
    return accountFlows_->verifyClerkEmailCode();
}

Task<bool> MurlaAppState::applyCloudAuthSession(CloudAuthSession session) {
    return accountFlows_->applyCloudAuthSession(std::move(session));
}

void MurlaAppState::cancelClerkEmailCodeEntry() {
    accountFlows_->cancelClerkEmailCodeEntry();
}

Task<void> MurlaAppState::refreshCloudSession(bool quiet, bool mayActivateCloudMode) {
    return accountFlows_->refreshCloudSession(quiet, mayActivateCloudMode);
}

Task<void> MurlaAppState::refreshStoredCloudSessionIfAvailable() {
    return accountFlows_->refreshStoredCloudSessionIfAvailable();
}

Task<void> MurlaAppState::signOutCloudAuthSession() {
    return accountFlows_->signOutCloudAuthSession();
}

Task<void> MurlaAppState::refreshAccountOverview(bool quiet) {
    return accountFlows_->refreshAccountOverview(quiet);
}

Task<void> MurlaAppState::exportAccountData(std::string fileURL) {
    return accountFlows_->exportAccountData(std::move(fileURL));
}

Task<void> MurlaAppState::deleteCloudAccount() {
    return accountFlows_->deleteCloudAccount();
}

// Forgets what the application keeps on behalf of a signed-in account (cloud documents, the
// development id, the sync switches and their keys); local content stays.
void MurlaAppState::clearAccountBoundLocalStateForSignOut() {
    accountFlows_->clearAccountBoundLocalState();
}

} // namespace murla
