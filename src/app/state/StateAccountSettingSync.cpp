// The account's dictation clean-up mode kept in step with the server's record: the fetch and its
// merge, local changes saved with the expected revision (folded into one request at a time), one
// recovery from a conflict with another device, and the change observer that starts it all.
//
// Guards instead of locks: after every await the flows compare the save generation (a newer
// local change), their task generation, cloudAuthGeneration and the session's generation (another
// account or session) and the owner; a result that no longer belongs is dropped without a word.

#include "app/state/MurlaAppState.hpp"
#include "base/ExceptionText.hpp"
#include "base/Uri.hpp"

namespace murla {

namespace {

constexpr std::string_view kNoStableIdentityMessage =
    "The saved cloud session has no stable account identity. Sign in again.";
constexpr std::string_view kConflictMessage =
    "Dictation setting changed on another device. Reopen Settings to load the latest value.";
constexpr std::string_view kSyncFailedPrefix = "Could not sync the dictation setting: ";
constexpr std::string_view kConflictFetchFailedPrefix =
    "Could not refresh the latest dictation setting: ";

std::string describeSyncError(const std::exception_ptr& error) {
    return describeException(error, "Unknown error.");
}

bool isRevisionConflict(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& apiError) {
        return apiError.httpStatusCode() == 409;
    } catch (...) {
        return false;
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

std::optional<Uuid> sessionGenerationOf(const std::optional<CloudAuthSession>& session) {
    return session ? session->generation : std::nullopt;
}

// The fetch behind a refresh, as a task of its own that the object's reset can cancel.
Task<void> runAccountSettingsRefresh(std::weak_ptr<MurlaAppState> weakState,
                                     std::uint64_t refreshGeneration, std::uint64_t authGeneration,
                                     std::optional<Uuid> sessionGeneration,
                                     AccountSettingsOwnerScope owner,
                                     std::uint64_t saveGeneration) {
    Task<AccountSettingsRecord> fetch;
    {
        auto state = weakState.lock();
        if (!state) {
            co_return;
        }
        fetch = state->fetchAccountSettingsRecord();
    }
    const AccountSettingsRecord record = co_await std::move(fetch);
    auto state = weakState.lock();
    if (!state || isCancelled() || state->accountSettingsRefreshGeneration != refreshGeneration ||
        state->cloudAuthGeneration != authGeneration ||
        sessionGenerationOf(state->cloudAuthSession.value()) != sessionGeneration) {
        co_return;
    }
    if (state->activeAccountSettingsOwnerScope == owner) {
        state->mergeFetchedAccountSettings(record, saveGeneration);
    }
}

Task<void> runAccountSettingsSaveLoop(std::weak_ptr<MurlaAppState> weakState,
                                      std::uint64_t taskGeneration) {
    Task<void> loop;
    {
        auto state = weakState.lock();
        if (!state) {
            co_return;
        }
        loop = state->flushAccountDictationSettingsSaves(taskGeneration);
    }
    co_await std::move(loop);
}

} // namespace

void MurlaAppState::observeAccountDictationSetting() {
    preferenceObservers.push_back(
        dictationPostProcessingMode.observe([this](const DictationPostProcessingMode&) {
            if (!isLoadingAccountSettings) {
                scheduleAccountDictationSettingsSave();
            }
        }));
}

// ---- Requests --------------------------------------------------------------------------------

Task<AccountSettingsRecord> MurlaAppState::fetchAccountSettingsRecord() {
    const std::string baseURL = apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    auto request = performAuthenticatedCloudRequest(
        [&client](std::string token) { return client.accountSettings(std::move(token)); });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

Task<AccountSettingsRecord>
MurlaAppState::putAccountDictationSettings(DictationPostProcessingMode mode,
                                           std::int64_t expectedRevision) {
    const std::string baseURL = apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    const AccountSettingsPutRequest body{.expectedRevision = expectedRevision,
                                         .dictation = {.postProcessingMode = mode}};
    auto request = performAuthenticatedCloudRequest([&client, &body](std::string token) {
        return client.putAccountSettings(body, std::move(token));
    });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

// ---- Refresh and merge -----------------------------------------------------------------------

Task<void> MurlaAppState::refreshAccountDictationSettings() {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const std::optional<CloudAuthSession> session = cloudAuthSession.value();
    if (!session) {
        co_return;
    }
    const std::optional<AccountSettingsOwnerScope> owner = accountSettingsOwnerScope(*session);
    if (!owner) {
        activateAccountDictationSettingsScope(session);
        throw MurlaAppError::userFacing(std::string(kNoStableIdentityMessage));
    }
    if (activeAccountSettingsOwnerScope != owner) {
        activateAccountDictationSettingsScope(session);
    }

    std::exception_ptr failure;
    if (accountSettingsRefreshTask && accountSettingsRefreshTask->valid()) {
        const TaskHandle<void> running = *accountSettingsRefreshTask;
        try {
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        const std::uint64_t generation = ++accountSettingsRefreshGeneration;
        const TaskHandle<void> refresh =
            spawn(mainThread_, runAccountSettingsRefresh(weakSelf, generation, cloudAuthGeneration,
                                                         session->generation, *owner,
                                                         accountSettingsSaveGeneration));
        accountSettingsRefreshTask = refresh;
        try {
            co_await refresh;
        } catch (...) {
            failure = std::current_exception();
        }
        if (weakSelf.lock() && accountSettingsRefreshGeneration == generation) {
            accountSettingsRefreshTask.reset();
        }
    }
    // A fetch cut short by a reset (sign-out, another account) ends quietly; the caller's own
    // cancellation still reaches it.
    if (failure && isCancellation(failure) && !isCancelled()) {
        co_return;
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void MurlaAppState::mergeFetchedAccountSettings(const AccountSettingsRecord& record,
                                                std::uint64_t saveGenerationAtRequestStart) {
    const bool accepted = !accountSettingsRevision || *accountSettingsRevision <= record.revision;
    if (accepted) {
        accountSettingsRevision = record.revision;
        accountDictationSettingsReadyForCloud = true;
    }
    const bool saveRunning = accountSettingsSaveTask && accountSettingsSaveTask->valid();
    if (accountSettingsSaveGeneration == saveGenerationAtRequestStart &&
        !pendingAccountSettingsMode && !saveRunning) {
        if (accepted) {
            applyAccountSettings(record);
        }
        return;
    }
    // A local change is newer: it wins, and the next request expects the fetched revision.
    if (accepted && pendingAccountSettingsMode && activeAccountSettingsOwnerScope) {
        accountSettingsCache.save(
            AccountSettingsCacheEntry(*pendingAccountSettingsMode, record.revision, true),
            *activeAccountSettingsOwnerScope);
    }
    startPendingAccountDictationSettingsSaveIfNeeded();
}

void MurlaAppState::applyAccountSettings(const AccountSettingsRecord& record) {
    accountSettingsRevision = record.revision;
    isLoadingAccountSettings = true;
    dictationPostProcessingMode.set(record.dictation.postProcessingMode);
    isLoadingAccountSettings = false;
    pendingAccountSettingsMode.reset();
    accountDictationSettingsReadyForCloud = true;
    if (activeAccountSettingsOwnerScope) {
        accountSettingsCache.save(
            AccountSettingsCacheEntry(record.dictation.postProcessingMode, record.revision, false),
            *activeAccountSettingsOwnerScope);
    }
    accountSettingsErrorMessage.set(std::string());
}

// ---- Local changes and the save loop ---------------------------------------------------------

void MurlaAppState::scheduleAccountDictationSettingsSave() {
    const std::optional<CloudAuthSession>& session = cloudAuthSession.value();
    const std::optional<AccountSettingsOwnerScope> owner =
        session ? accountSettingsOwnerScope(*session) : std::nullopt;
    const bool canSynchronise = session && owner && activeAccountSettingsOwnerScope &&
                                *owner == *activeAccountSettingsOwnerScope;
    const DictationPostProcessingMode mode = dictationPostProcessingMode.value();
    pendingAccountSettingsMode =
        canSynchronise ? std::optional<DictationPostProcessingMode>(mode) : std::nullopt;
    if ((!session || canSynchronise) && activeAccountSettingsOwnerScope) {
        // Signed out the local owner keeps the mode for itself; nothing is sent anywhere.
        const AccountSettingsCacheEntry entry =
            session ? AccountSettingsCacheEntry(mode, accountSettingsRevision, true)
                    : AccountSettingsCacheEntry(mode, std::nullopt, false);
        accountSettingsCache.save(entry, *activeAccountSettingsOwnerScope);
    }
    accountDictationSettingsReadyForCloud = !session || canSynchronise;
    if (canSynchronise) {
        ++accountSettingsSaveGeneration;
        startPendingAccountDictationSettingsSaveIfNeeded();
        return;
    }
    accountSettingsErrorMessage.set(session ? std::string(kNoStableIdentityMessage)
                                            : std::string());
}

void MurlaAppState::startPendingAccountDictationSettingsSaveIfNeeded() {
    if (!cloudAuthSession.value() || !pendingAccountSettingsMode ||
        (accountSettingsSaveTask && accountSettingsSaveTask->valid())) {
        return;
    }
    const std::uint64_t generation = ++accountSettingsSaveTaskGeneration;
    accountSettingsSaveTask =
        spawn(mainThread_, runAccountSettingsSaveLoop(weak_from_this(), generation));
}

Task<void> MurlaAppState::flushAccountDictationSettingsSaves(std::uint64_t taskGeneration) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // The save generation of the change that met a conflict, and whether one more conflict may be
    // recovered from.
    std::uint64_t conflictMark = 0;
    bool conflictRetryAllowed = true;
    const auto signedOut = [this] { return !cloudAuthSession.value().has_value(); };
    const auto ownerMatches = [this] {
        const auto& session = cloudAuthSession.value();
        const auto owner = session ? accountSettingsOwnerScope(*session) : std::nullopt;
        return owner && activeAccountSettingsOwnerScope &&
               *owner == *activeAccountSettingsOwnerScope;
    };
    const auto cacheMode = [this](DictationPostProcessingMode mode,
                                  std::optional<std::int64_t> revision, bool needsSync) {
        if (activeAccountSettingsOwnerScope) {
            accountSettingsCache.save(AccountSettingsCacheEntry(mode, revision, needsSync),
                                      *activeAccountSettingsOwnerScope);
        }
    };

    while (!isCancelled() && !signedOut() && pendingAccountSettingsMode) {
        const std::uint64_t saveGeneration = accountSettingsSaveGeneration;
        const DictationPostProcessingMode mode = *pendingAccountSettingsMode;
        const std::uint64_t authGeneration = cloudAuthGeneration;
        const std::optional<Uuid> sessionGeneration = sessionGenerationOf(cloudAuthSession.value());
        const auto sessionChanged = [&] {
            return cloudAuthGeneration != authGeneration ||
                   sessionGenerationOf(cloudAuthSession.value()) != sessionGeneration;
        };

        std::optional<AccountSettingsRecord> stored;
        std::exception_ptr failure;
        try {
            auto put = putAccountDictationSettings(mode, accountSettingsRevision.value_or(0));
            stored = co_await std::move(put);
        } catch (...) {
            failure = std::current_exception();
        }
        if (!weakSelf.lock()) {
            co_return;
        }

        if (stored) {
            if (isCancelled() || signedOut() || sessionChanged() || !ownerMatches()) {
                break;
            }
            accountSettingsRevision = stored->revision;
            accountDictationSettingsReadyForCloud = true;
            accountSettingsErrorMessage.set(std::string());
            if (accountSettingsSaveGeneration == saveGeneration &&
                pendingAccountSettingsMode == mode) {
                pendingAccountSettingsMode.reset();
                cacheMode(mode, stored->revision, false);
                break;
            }
            // The user changed the mode meanwhile: the newer one goes next.
            if (pendingAccountSettingsMode) {
                cacheMode(*pendingAccountSettingsMode, stored->revision, true);
            }
            conflictMark = 0;
            conflictRetryAllowed = true;
            continue;
        }

        if (isRevisionConflict(failure)) {
            if (isCancelled() || signedOut() || sessionChanged()) {
                break;
            }
            if (!conflictRetryAllowed && saveGeneration == conflictMark) {
                accountSettingsErrorMessage.set(std::string(kConflictMessage));
                break;
            }
            std::optional<AccountSettingsRecord> latest;
            std::exception_ptr fetchFailure;
            try {
                auto fetch = fetchAccountSettingsRecord();
                latest = co_await std::move(fetch);
            } catch (...) {
                fetchFailure = std::current_exception();
            }
            if (!weakSelf.lock()) {
                co_return;
            }
            if (!latest) {
                if (!isCancelled() && !signedOut()) {
                    accountSettingsErrorMessage.set(std::string(kConflictFetchFailedPrefix) +
                                                    describeSyncError(fetchFailure));
                }
                break;
            }
            if (isCancelled() || signedOut() || sessionChanged()) {
                break;
            }
            // The local mode wins: the next request sends it against the server's revision.
            accountSettingsRevision = latest->revision;
            if (pendingAccountSettingsMode) {
                cacheMode(*pendingAccountSettingsMode, latest->revision, true);
            }
            conflictMark = saveGeneration;
            conflictRetryAllowed = false;
            continue;
        }

        if (isCancelled() || signedOut()) {
            break;
        }
        if (accountSettingsSaveGeneration == saveGeneration) {
            cacheMode(mode, accountSettingsRevision, true);
            accountSettingsErrorMessage.set(std::string(kSyncFailedPrefix) +
                                            describeSyncError(failure));
            break;
        }
        // A newer change is waiting: it goes at once.
    }
    if (accountSettingsSaveTaskGeneration == taskGeneration) {
        accountSettingsSaveTask.reset();
    }
}

} // namespace murla
