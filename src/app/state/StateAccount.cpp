// Account state shared by the account flows: the owner of the account dictation setting and its
// reset, the account-bound clean-up, and the stored session at start.

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/async/RunBlocking.hpp"

namespace murla {

namespace {

constexpr std::string_view kCouldNotLoadSessionMessage =
    "Could not load the saved cloud session securely. Sign in again.";

// Keys of the account-bound settings that the clean-up removes (never writes as false).
using state_flow::kCloudKitSyncKeys;
using state_flow::kCloudVoiceHistoryKeys;
using state_flow::kDevUnsafeUserIDKey;
using state_flow::kServerSyncKeys;

// Loads the stored session off the main thread, upgrading one stored without a generation, and
// hands the outcome back to the state object if it still exists.
Task<void> restoreStoredSession(std::weak_ptr<MurlaAppState> weakState, Executor* blocking,
                                std::shared_ptr<CloudAuthSessionStore> store,
                                std::optional<MacCloudAuthCoordinationStore> coordinationStore,
                                std::uint64_t generation) {
    // Copies, not the state object's own: the work may outlive the object.
    const MacCloudAuthCoordinationStore* coordination =
        coordinationStore ? &*coordinationStore : nullptr;
    std::optional<CloudAuthSession> session;
    bool failed = false;
    try {
        session = co_await runBlocking(*blocking, [&] {
            auto loaded = MacCloudAuthSessionCoordinator::load(*store, coordination);
            if (loaded && !loaded->generation) {
                loaded = MacCloudAuthSessionCoordinator::install(*loaded, *store, coordination);
            }
            return loaded;
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        failed = true;
    }
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    // A sign-in or sign-out that happened meanwhile knows better than what was stored before it.
    if (state->accountMark().authGeneration != generation) {
        co_return;
    }
    state->finishRestoringCloudAuthSession(failed ? std::nullopt : session, failed);
}

} // namespace

AccountMark MurlaAppState::accountMark() const {
    const std::optional<CloudAuthSession>& session = cloudAuthSession.value();
    return AccountMark{.authGeneration = cloudAuthGeneration,
                       .sessionGeneration = session ? session->generation : std::nullopt};
}

void MurlaAppState::clearAccountBoundLocalStateForSignOut() {
    // Dropped, not cancelled: a refresh in flight finds the generation moved and stops.
    inFlightRefresh.reset();
    activateAccountDictationSettingsScope(std::nullopt);
    cloudSession.set(std::nullopt);
    accountUsage.set(std::nullopt);
    styleProfiles.set({});
    activeStyleProfileRevision.set(std::nullopt);

    devUnsafeUserID.set(std::string());
    standardDefaults_.remove(kDevUnsafeUserIDKey);

    isLoadingCloudKitPrivateSyncSettings = true;
    cloudKitPrivateSyncEnabled.set(false);
    isLoadingCloudKitPrivateSyncSettings = false;
    cloudKitPrivateSyncLastRevision.set(0);
    cloudKitPrivateSyncLastSyncedAt.set(std::nullopt);
    cloudKitPrivateSyncStatusMessage.set(std::string());
    cloudKitPrivateSyncErrorMessage.set(std::string());
    isCloudKitPrivateSyncing.set(false);
    for (const auto key : kCloudKitSyncKeys) {
        standardDefaults_.remove(key);
    }

    isLoadingMurlaServerSyncSettings = true;
    murlaServerSyncEnabled.set(false);
    isLoadingMurlaServerSyncSettings = false;
    murlaServerSyncLastRevision.set(0);
    murlaServerSyncLastSyncedAt.set(std::nullopt);
    murlaServerSyncStatusMessage.set(std::string());
    murlaServerSyncErrorMessage.set(std::string());
    isMurlaServerSyncing.set(false);
    for (const auto key : kServerSyncKeys) {
        standardDefaults_.remove(key);
    }

    isLoadingCloudVoiceHistorySettings = true;
    cloudVoiceHistoryEnabled.set(false);
    isLoadingCloudVoiceHistorySettings = false;
    cloudVoiceHistoryLastSyncedAt.set(std::nullopt);
    cloudVoiceHistoryStatusMessage.set(std::string());
    cloudVoiceHistoryErrorMessage.set(std::string());
    isCloudVoiceHistorySyncing.set(false);
    for (const auto key : kCloudVoiceHistoryKeys) {
        standardDefaults_.remove(key);
    }

    recordLocalProcessing("cloud_auth.local_account_state_cleared",
                          "cleared=account_sync_switches,cloud_session_summaries "
                          "local_content=kept_on_device");
}

void MurlaAppState::restoreCloudAuthSession() {
    // Until the stored session is read the local owner is active, as for a signed-out start.
    activateAccountDictationSettingsScope(std::nullopt);
    spawn(mainThread_, restoreStoredSession(weak_from_this(), &blockingExecutor_, cloudAuthStore,
                                            cloudAuthCoordinationStore, cloudAuthGeneration));
}

Task<void> MurlaAppState::loadStoredCloudAuthSession() {
    activateAccountDictationSettingsScope(std::nullopt);
    co_await restoreStoredSession(weak_from_this(), &blockingExecutor_, cloudAuthStore,
                                  cloudAuthCoordinationStore, cloudAuthGeneration);
}

void MurlaAppState::finishRestoringCloudAuthSession(const std::optional<CloudAuthSession>& session,
                                                    bool failed) {
    // A session published meanwhile is newer than what was stored at start.
    if (cloudAuthSession.value()) {
        return;
    }
    if (failed) {
        cloudAuthState.set(CloudAuthState::needsRefresh());
        cloudAccountErrorMessage.set(std::string(kCouldNotLoadSessionMessage));
        return;
    }
    if (!session) {
        return;
    }
    cloudAuthSession.set(session);
    cloudAuthState.set(isCloudAuthSessionUsable(*session, clock_.now())
                           ? CloudAuthState::signedIn()
                           : CloudAuthState::needsRefresh());
    activateAccountDictationSettingsScope(session);
}

} // namespace murla
