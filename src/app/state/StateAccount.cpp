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

// Passes the account calls made on the state object to the flow objects, and builds those flows
// with ports that tie them together. The forwards hold no state of their own. The factories fill
// the ports from one state object, so the flows work on the same account. Since the flows need one
// another, most cross-calls are lambdas that look up the other flow when called. Ports filled
// directly fix the order: the voice queue must exist before CloudSession is made, and CloudSession
// before AccountFlows and AccountSettingsSync.
AccountMark MurlaAppState::accountMark() const {
    return cloudSession_->accountMark();
}

// ---- Sign-in, sign-out, the session document, the overview and the account's data -----------

Task<void> MurlaAppState::refreshAuthConfig() {
    // Hands back the flow's own task instead of awaiting it, so its result and exceptions reach
    // the caller directly. The task forwards below work in the same way.
    return accountFlows_->refreshAuthConfig();
}

Task<void> MurlaAppState::sendClerkEmailCode() {
    return accountFlows_->sendClerkEmailCode();
}

Task<void> MurlaAppState::verifyClerkEmailCode() {
    return accountFlows_->verifyClerkEmailCode();
}

Task<bool> MurlaAppState::applyCloudAuthSession(CloudAuthSession session) {
    // This forward is no coroutine, so its parameters are gone once it returns. The session is
    // moved into the flow because a reference to it could not outlast the call.
    return accountFlows_->applyCloudAuthSession(std::move(session));
}

void MurlaAppState::cancelClerkEmailCodeEntry() {
    // Returns no task, so the caller has nothing to await.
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
    // Moved for the same reason as the session above: the path parameter ends with this call,
    // while the returned task may still be running.
    return accountFlows_->exportAccountData(std::move(fileURL));
}

Task<void> MurlaAppState::deleteCloudAccount() {
    return accountFlows_->deleteCloudAccount();
}

// Forgets what the application keeps on behalf of a signed-in account (cloud documents, the
// development id, the sync switches and their keys); local content stays.
void MurlaAppState::clearAccountBoundLocalStateForSignOut() {
    // CloudSession is given this same flow method through its clearAccountBoundLocalState port, so
    // both routes clear the same things. A change to what is cleared belongs in the flow, not
    // here.
    accountFlows_->clearAccountBoundLocalState();
}

// ---- The flows and their ports ---------------------------------------------------------------

std::shared_ptr<CloudSession>
MurlaAppState::Construction::makeCloudSession(MurlaAppState& state, const FlowContext& context,
                                              Collaborators& collaborators) {
    // accountSettingsSync_ and accountFlows_ are made from parts of this session, so they cannot
    // be used directly here; the lambdas reach them later, and both must be set before one of
    // those ports is called. cloudVoiceQueue_ is dereferenced at once and must already exist. The
    // two stores are moved out of collaborators, so whoever needs them afterwards has to ask
    // CloudSession through stores(), as makeAccountFlows does.
    return CloudSession::make(
        CloudSession::Ports{
            .context = context,
            .authSession = state.cloudAuthSession,
            .authState = state.cloudAuthState,
            .accountErrorMessage = state.cloudAccountErrorMessage,
            .sessionDocument = state.cloudSession,
            .accountUsage = state.accountUsage,
            .styleProfiles = state.styleProfiles,
            .activeStyleProfileRevision = state.activeStyleProfileRevision,
            .apiBaseURL = state.apiBaseURLString,
            .devUnsafeUserID = state.devUnsafeUserID,
            .defaults = state.standardDefaults(),
            .activateAccountSettings =
                [&state](const std::optional<CloudAuthSession>& session) {
                    // The lambda holds a plain reference to the state and does not keep it alive,
                    // so it may run only while the state exists. The same goes for the other
                    // lambdas in these factories.
                    state.accountSettingsSync_->activate(session);
                },
            .resetAccountSettings = [&state] { state.accountSettingsSync_->reset(); },
            .clearAccountBoundLocalState =
                [&state] { state.accountFlows_->clearAccountBoundLocalState(); },
            .cloudVoice = *state.cloudVoiceQueue_},
        CloudSession::Stores{.store = std::move(collaborators.cloudAuthStore),
                             .coordination = std::move(collaborators.cloudAuthCoordinationStore)});
}

std::shared_ptr<AccountFlows>
MurlaAppState::Construction::makeAccountFlows(MurlaAppState& state, const FlowContext& context) {
    // Reads the stores and the generation from cloudSession_ right here, so that member must be
    // assigned first. The sign-in controller goes in as a raw pointer taken once: internals_ keeps
    // ownership, and a controller put there later would not be seen. The three sync groups share
    // one shape, but the voice history has no revision and passes nullptr for lastRevision, so
    // code that treats the groups alike must test that pointer before using it.
    return AccountFlows::make(AccountFlows::Ports{
        .context = context,
        .defaults = state.standardDefaults(),
        .signInController = state.internals_->clerkSignInController.get(),
        .accountSettingsCache = state.internals_->accountSettingsCache,
        .apiBaseURL = state.apiBaseURLString,
        .authConfig = state.authConfig,
        .authConfigUnavailable = state.authConfigUnavailable,
        .emailInput = state.clerkEmailInput,
        .verificationCodeInput = state.clerkVerificationCodeInput,
        .consentAccepted = state.clerkConsentAccepted,
        .emailCodeSent = state.clerkEmailCodeSent,
        .authSession = state.cloudAuthSession,
        .authState = state.cloudAuthState,
        .accountErrorMessage = state.cloudAccountErrorMessage,
        .sessionDocument = state.cloudSession,
        .isRefreshingSessionDocument = state.isRefreshingCloudSession,
        .activeMode = state.activeMode,
        .devUnsafeUserID = state.devUnsafeUserID,
        .styleProfiles = state.styleProfiles,
        .activeStyleProfileRevision = state.activeStyleProfileRevision,
        .accountUsage = state.accountUsage,
        .managementErrorMessage = state.accountManagementErrorMessage,
        .isRefreshingOverview = state.isRefreshingAccountOverview,
        .dataRightsStatusMessage = state.accountDataRightsStatusMessage,
        .dataRightsErrorMessage = state.accountDataRightsErrorMessage,
        .isExportingData = state.isExportingAccountData,
        .isDeletingAccount = state.isDeletingAccount,
        .cloudKitPrivateSync = {.isLoadingSettings =
                                    state.internals_->isLoadingCloudKitPrivateSyncSettings,
                                .enabled = state.cloudKitPrivateSyncEnabled,
                                .lastRevision = &state.cloudKitPrivateSyncLastRevision,
                                .lastSyncedAt = state.cloudKitPrivateSyncLastSyncedAt,
                                .statusMessage = state.cloudKitPrivateSyncStatusMessage,
                                .errorMessage = state.cloudKitPrivateSyncErrorMessage,
                                .isSyncing = state.isCloudKitPrivateSyncing},
        .murlaServerSync = {.isLoadingSettings = state.internals_->isLoadingMurlaServerSyncSettings,
                            .enabled = state.murlaServerSyncEnabled,
                            .lastRevision = &state.murlaServerSyncLastRevision,
                            .lastSyncedAt = state.murlaServerSyncLastSyncedAt,
                            .statusMessage = state.murlaServerSyncStatusMessage,
                            .errorMessage = state.murlaServerSyncErrorMessage,
                            .isSyncing = state.isMurlaServerSyncing},
        .cloudVoiceHistory = {.isLoadingSettings =
                                  state.internals_->isLoadingCloudVoiceHistorySettings,
                              .enabled = state.cloudVoiceHistoryEnabled,
                              .lastRevision = nullptr,
                              .lastSyncedAt = state.cloudVoiceHistoryLastSyncedAt,
                              .statusMessage = state.cloudVoiceHistoryStatusMessage,
                              .errorMessage = state.cloudVoiceHistoryErrorMessage,
                              .isSyncing = state.isCloudVoiceHistorySyncing},
        .activityLog = state.telemetryEvents,
        .refreshStyleProfiles = [&state](bool quiet) { return state.refreshStyleProfiles(quiet); },
        .sessionStores = state.cloudSession_->stores(),
        .authGeneration = state.cloudSession_->authGeneration(),
        .beginNewSignIn = [&state] { return state.cloudSession_->beginNewSignIn(); },
        .accountMark = [&state] { return state.cloudSession_->accountMark(); },
        .dropSessionRefresh = [&state] { state.cloudSession_->dropRefresh(); },
        .authenticatedRequest =
            [&state](AccountFlows::RequestAttempt attempt) {
                // Requests run through the same CloudSession that supplied the stores and the
                // generation above, so the flows do not need a request path of their own.
                return state.cloudSession_->performAuthenticatedCloudCall(std::move(attempt));
            },
        .activateAccountSettings =
            [&state](const std::optional<CloudAuthSession>& session) {
                // CloudSession's port of the same name leads to this object too, so one
                // AccountSettingsSync follows the session whichever flow activates it.
                state.accountSettingsSync_->activate(session);
            },
        .refreshAccountSettings = [&state] { return state.accountSettingsSync_->refresh(); },
        .cloudVoice = *state.cloudVoiceQueue_});
}

std::shared_ptr<AccountSettingsSync>
MurlaAppState::Construction::makeAccountSettingsSync(MurlaAppState& state,
                                                     const FlowContext& context) {
    // Closes a ring: AccountFlows activates and refreshes this object, which calls back into
    // AccountFlows to fetch and put the record. Only the session's generation is read now, so
    // cloudSession_ must exist, while accountFlows_ is needed no earlier than the first fetch or
    // put. The cache comes from the same internals_ member that AccountFlows is given.
    return AccountSettingsSync::make(AccountSettingsSync::Ports{
        .context = context,
        .mode = state.dictationPostProcessingMode,
        .errorMessage = state.accountSettingsErrorMessage,
        .session = state.cloudAuthSession,
        .authGeneration = state.cloudSession_->authGeneration(),
        .cache = state.internals_->accountSettingsCache,
        .fetch = [&state] { return state.accountFlows_->fetchAccountSettingsRecord(); },
        .put =
            [&state](DictationPostProcessingMode mode, std::int64_t expectedRevision) {
                // The mode and the expected revision go on together and unchanged. The flow's
                // return value comes back as it is, so AccountSettingsSync deals with the outcome
                // itself.
                return state.accountFlows_->putAccountDictationSettings(mode, expectedRevision);
            }});
}

} // namespace murla
