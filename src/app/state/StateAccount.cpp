// The account's operations, as the interface calls them on the state object: the sign-in the
// object works for, and the forwards to the account flows (sign-in, sign-out, the session
// document, the overview and the account's data), and the three account flows made with their
// ports.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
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

// ---- The flows and their ports ---------------------------------------------------------------

std::shared_ptr<CloudSession> MurlaAppState::makeCloudSession(const FlowContext& context,
                                                              Collaborators& collaborators) {
    return CloudSession::make(
        CloudSession::Ports{
            .context = context,
            .authSession = cloudAuthSession,
            .authState = cloudAuthState,
            .accountErrorMessage = cloudAccountErrorMessage,
            .sessionDocument = cloudSession,
            .accountUsage = accountUsage,
            .styleProfiles = styleProfiles,
            .activeStyleProfileRevision = activeStyleProfileRevision,
            .apiBaseURL = apiBaseURLString,
            .devUnsafeUserID = devUnsafeUserID,
            .defaults = standardDefaults(),
            .activateAccountSettings =
                [this](const std::optional<CloudAuthSession>& session) {
                    accountSettingsSync_->activate(session);
                },
            .resetAccountSettings = [this] { accountSettingsSync_->reset(); },
            .clearAccountBoundLocalState = [this] { accountFlows_->clearAccountBoundLocalState(); },
            .cloudVoice = *cloudVoiceQueue_},
        CloudSession::Stores{.store = std::move(collaborators.cloudAuthStore),
                             .coordination = std::move(collaborators.cloudAuthCoordinationStore)});
}

std::shared_ptr<AccountFlows> MurlaAppState::makeAccountFlows(const FlowContext& context) {
    return AccountFlows::make(AccountFlows::Ports{
        .context = context,
        .defaults = standardDefaults(),
        .signInController = internals_->clerkSignInController.get(),
        .accountSettingsCache = internals_->accountSettingsCache,
        .apiBaseURL = apiBaseURLString,
        .authConfig = authConfig,
        .authConfigUnavailable = authConfigUnavailable,
        .emailInput = clerkEmailInput,
        .verificationCodeInput = clerkVerificationCodeInput,
        .consentAccepted = clerkConsentAccepted,
        .emailCodeSent = clerkEmailCodeSent,
        .authSession = cloudAuthSession,
        .authState = cloudAuthState,
        .accountErrorMessage = cloudAccountErrorMessage,
        .sessionDocument = cloudSession,
        .isRefreshingSessionDocument = isRefreshingCloudSession,
        .activeMode = activeMode,
        .devUnsafeUserID = devUnsafeUserID,
        .styleProfiles = styleProfiles,
        .activeStyleProfileRevision = activeStyleProfileRevision,
        .accountUsage = accountUsage,
        .managementErrorMessage = accountManagementErrorMessage,
        .isRefreshingOverview = isRefreshingAccountOverview,
        .dataRightsStatusMessage = accountDataRightsStatusMessage,
        .dataRightsErrorMessage = accountDataRightsErrorMessage,
        .isExportingData = isExportingAccountData,
        .isDeletingAccount = isDeletingAccount,
        .cloudKitPrivateSync = {.isLoadingSettings =
                                    internals_->isLoadingCloudKitPrivateSyncSettings,
                                .enabled = cloudKitPrivateSyncEnabled,
                                .lastRevision = &cloudKitPrivateSyncLastRevision,
                                .lastSyncedAt = cloudKitPrivateSyncLastSyncedAt,
                                .statusMessage = cloudKitPrivateSyncStatusMessage,
                                .errorMessage = cloudKitPrivateSyncErrorMessage,
                                .isSyncing = isCloudKitPrivateSyncing},
        .murlaServerSync = {.isLoadingSettings = internals_->isLoadingMurlaServerSyncSettings,
                            .enabled = murlaServerSyncEnabled,
                            .lastRevision = &murlaServerSyncLastRevision,
                            .lastSyncedAt = murlaServerSyncLastSyncedAt,
                            .statusMessage = murlaServerSyncStatusMessage,
                            .errorMessage = murlaServerSyncErrorMessage,
                            .isSyncing = isMurlaServerSyncing},
        .cloudVoiceHistory = {.isLoadingSettings = internals_->isLoadingCloudVoiceHistorySettings,
                              .enabled = cloudVoiceHistoryEnabled,
                              .lastRevision = nullptr,
                              .lastSyncedAt = cloudVoiceHistoryLastSyncedAt,
                              .statusMessage = cloudVoiceHistoryStatusMessage,
                              .errorMessage = cloudVoiceHistoryErrorMessage,
                              .isSyncing = isCloudVoiceHistorySyncing},
        .activityLog = telemetryEvents,
        .refreshStyleProfiles = [this](bool quiet) { return refreshStyleProfiles(quiet); },
        .sessionStores = cloudSession_->stores(),
        .authGeneration = cloudSession_->authGeneration(),
        .beginNewSignIn = [this] { return cloudSession_->beginNewSignIn(); },
        .accountMark = [this] { return cloudSession_->accountMark(); },
        .dropSessionRefresh = [this] { cloudSession_->dropRefresh(); },
        .authenticatedRequest =
            [this](AccountFlows::RequestAttempt attempt) {
                return cloudSession_->performAuthenticatedCloudCall(std::move(attempt));
            },
        .activateAccountSettings =
            [this](const std::optional<CloudAuthSession>& session) {
                accountSettingsSync_->activate(session);
            },
        .refreshAccountSettings = [this] { return accountSettingsSync_->refresh(); },
        .cloudVoice = *cloudVoiceQueue_});
}

std::shared_ptr<AccountSettingsSync>
MurlaAppState::makeAccountSettingsSync(const FlowContext& context) {
    return AccountSettingsSync::make(AccountSettingsSync::Ports{
        .context = context,
        .mode = dictationPostProcessingMode,
        .errorMessage = accountSettingsErrorMessage,
        .session = cloudAuthSession,
        .authGeneration = cloudSession_->authGeneration(),
        .cache = internals_->accountSettingsCache,
        .fetch = [this] { return accountFlows_->fetchAccountSettingsRecord(); },
        .put =
            [this](DictationPostProcessingMode mode, std::int64_t expectedRevision) {
                return accountFlows_->putAccountDictationSettings(mode, expectedRevision);
            }});
}

} // namespace murla
