// The account's operations, as the interface and the other flows call them on the state object:
// the sign-in the object works for, and the forwards to the flow objects that own the work — the
// session object (the session, its refresh and the request path), the account flows (sign-in,
// sign-out, the session document, the overview and the account's data) and the account
// dictation setting's synchronisation.

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/FlowGuard.hpp"

#include <utility>

namespace murla {

AccountMark MurlaAppState::accountMark() const {
    const std::optional<CloudAuthSession>& session = cloudAuthSession.value();
    return AccountMark{.authGeneration = cloudSession_->authGeneration(),
                       .sessionGeneration = session ? session->generation : std::nullopt};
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

std::optional<std::string> MurlaAppState::currentAppVersionString(std::string_view shortVersion,
                                                                  std::string_view build) {
    return AccountFlows::currentAppVersionString(shortVersion, build);
}

std::optional<std::string> MurlaAppState::currentAppVersionString() {
    return AccountFlows::currentAppVersionString();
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

std::string MurlaAppState::cloudSessionSummary(const CloudSessionResponse& response) {
    return murla::cloudSessionSummary(response);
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

void MurlaAppState::clearAccountBoundLocalStateForSignOut() {
    accountFlows_->clearAccountBoundLocalState();
}

// ---- The account dictation setting ------------------------------------------------------------

std::optional<AccountSettingsOwnerScope>
MurlaAppState::accountSettingsOwnerScope(const CloudAuthSession& session) {
    return AccountSettingsOwnership::ownerScope(session);
}

const std::optional<AccountSettingsOwnerScope>&
MurlaAppState::activeAccountSettingsOwnerScope() const {
    return accountSettingsSync_->activeOwnerScope();
}

void MurlaAppState::activateAccountDictationSettingsScope(
    const std::optional<CloudAuthSession>& session) {
    accountSettingsSync_->activate(session);
}

void MurlaAppState::resetAccountDictationSettingsSynchronization() {
    accountSettingsSync_->reset();
}

Task<void> MurlaAppState::refreshAccountDictationSettings() {
    return accountSettingsSync_->refresh();
}

void MurlaAppState::scheduleAccountDictationSettingsSave() {
    accountSettingsSync_->scheduleSave();
}

// ---- The session and the request path, owned by the session object ---------------------------

Task<void> MurlaAppState::runAuthenticatedCloudRequest(CloudRequestAttempt attempt) {
    return cloudSession_->runAuthenticatedRequest(std::move(attempt));
}

Task<void> MurlaAppState::runCloudRequestWithOneAuthRetry(std::optional<std::string> initialBearer,
                                                          bool sessionBacked,
                                                          CloudRequestAttempt attempt) {
    return cloudSession_->runWithOneAuthRetry(std::move(initialBearer), sessionBacked,
                                              std::move(attempt));
}

Task<bool> MurlaAppState::refreshCloudSessionIfNeeded() {
    return cloudSession_->refreshIfNeeded();
}

std::optional<std::string> MurlaAppState::cloudBearerToken() {
    return cloudSession_->bearerToken();
}

Task<std::optional<std::string>> MurlaAppState::refreshedCloudBearerTokenAfterAuthChallenge(
    std::optional<std::string> failedBearerToken) {
    return cloudSession_->bearerAfterAuthChallenge(std::move(failedBearerToken));
}

MurlaAppError MurlaAppState::unavailableCloudBearerError(bool hadSession) const {
    return cloudSession_->unavailableBearerError(hadSession);
}

Task<void> MurlaAppState::invalidateCloudAuthSessionForExpiredCredentials() {
    return cloudSession_->invalidateForExpiredCredentials();
}

void MurlaAppState::adoptCloudAuthSessionPersistedElsewhere(
    const std::optional<CloudAuthSession>& session) {
    cloudSession_->adoptPersistedElsewhere(session);
}

} // namespace murla
