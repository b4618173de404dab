/*
 * Keeps one account setting in step between an observed value, a per-owner cache and a server
 * record that carries a revision. activate picks the owner and restores its cached mode, refresh
 * fetches the record and lets merge weigh it against a waiting local change, and scheduleSave
 * records a change that the loop in flushSaves sends. They share the pending mode, the revision
 * and the generation counters in progress_. The tasks suspend, so code after an await checks its
 * guard or a generation before it writes. A pending mode restored by activate stays unsent until a
 * merge or another local change starts the loop.
 */
#include "app/state/flows/AccountSettingsSync.hpp"

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MurlaAppError.hpp"
#include "base/ExceptionText.hpp"
#include "core/api/MurlaAPIError.hpp"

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

// HTTP 409 is the Conflict status, here the answer to a put whose expected revision is out of
// date. The pointer must not be null, as std::rethrow_exception requires; other errors and other
// statuses give false.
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

// Also empties the handle, unlike cancelTasks. A new task can then start at once, while the
// cancelled one may still be winding down.
void cancelTask(std::optional<TaskHandle<void>>& task) {
    if (task && task->valid()) {
        task->cancel();
    }
    task.reset();
}

} // namespace

std::optional<AccountSettingsOwnerScope>
accountSettingsOwnerScope(const CloudAuthSession& session) {
    return AccountSettingsOwnership::ownerScope(session);
}

// The constructor is private, so std::make_shared could not reach it. The shared_ptr is needed
// because refresh calls weak_from_this.
std::shared_ptr<AccountSettingsSync> AccountSettingsSync::make(Ports ports) {
    return std::shared_ptr<AccountSettingsSync>(new AccountSettingsSync(std::move(ports)));
}

AccountSettingsSync::AccountSettingsSync(Ports ports) : ports_(std::move(ports)) {}

AccountSettingsSync::~AccountSettingsSync() {
    cancelTasks();
}

void AccountSettingsSync::cancelTasks() {
    if (progress_.accountSettingsSaveTask && progress_.accountSettingsSaveTask->valid()) {
        progress_.accountSettingsSaveTask->cancel();
    }
    if (progress_.accountSettingsRefreshTask && progress_.accountSettingsRefreshTask->valid()) {
        progress_.accountSettingsRefreshTask->cancel();
    }
}

AccountMark AccountSettingsSync::accountMark() const {
    const std::optional<CloudAuthSession>& session = ports_.session.value();
    return AccountMark{.authGeneration = ports_.authGeneration,
                       .sessionGeneration = session ? session->generation : std::nullopt};
}

void AccountSettingsSync::observeMode() {
    // restoreMode raises the loading flag around its own write, so this callback can tell the
    // flow's writes from the user's. That depends on observers being called before set returns.
    modeObserver_ = ports_.mode.observe([this](const DictationPostProcessingMode&) {
        if (!progress_.isLoadingAccountSettings) {
            scheduleSave();
        }
    });
}

void AccountSettingsSync::restoreMode(DictationPostProcessingMode mode) {
    progress_.isLoadingAccountSettings = true;
    ports_.mode.set(mode);
    progress_.isLoadingAccountSettings = false;
}

void AccountSettingsSync::cacheMode(DictationPostProcessingMode mode,
                                    std::optional<std::int64_t> revision, bool needsSync) {
    // Without an owner there is no key to store under, and the mode is not cached at all.
    if (progress_.activeAccountSettingsOwnerScope) {
        ports_.cache.save(AccountSettingsCacheEntry(mode, revision, needsSync),
                          *progress_.activeAccountSettingsOwnerScope);
    }
}

// False while signed out and also when either side has no owner: two missing identities do not
// count as a match.
bool AccountSettingsSync::ownerMatchesSession() const {
    const std::optional<CloudAuthSession>& session = ports_.session.value();
    const std::optional<AccountSettingsOwnerScope> owner =
        session ? AccountSettingsOwnership::ownerScope(*session) : std::nullopt;
    return owner && progress_.activeAccountSettingsOwnerScope &&
           *owner == *progress_.activeAccountSettingsOwnerScope;
}

// Judges the session passed in, not the one in ports_. The flag alone is not enough, since it may
// have been set for a different owner than this session's.
bool AccountSettingsSync::isReadyForCloud(const CloudAuthSession& session) const {
    if (!progress_.accountDictationSettingsReadyForCloud ||
        !progress_.activeAccountSettingsOwnerScope) {
        return false;
    }
    const std::optional<AccountSettingsOwnerScope> owner =
        AccountSettingsOwnership::ownerScope(session);
    return owner && *owner == *progress_.activeAccountSettingsOwnerScope;
}

// ---- Owner and reset
// -----------------------------------------------------------------------------

void AccountSettingsSync::reset() {
    // The generations go up before the tasks are cancelled, so a task that still resumes finds its
    // number out of date. For example, a refresh started as 4 sees 5 and drops its record.
    ++progress_.accountSettingsSaveGeneration;
    ++progress_.accountSettingsSaveTaskGeneration;
    cancelTask(progress_.accountSettingsSaveTask);
    ++progress_.accountSettingsRefreshGeneration;
    cancelTask(progress_.accountSettingsRefreshTask);
    progress_.accountSettingsRevision.reset();
    progress_.pendingAccountSettingsMode.reset();
    progress_.accountDictationSettingsReadyForCloud = !ports_.session.value().has_value();
    ports_.errorMessage.set(std::string());
}

// reset comes first because it clears the previous owner's revision and pending mode, which are
// then filled from the new owner's entry. With no entry the mode falls back to fix and the
// revision stays empty. A signed-in account without an entry is not ready for the cloud until a
// record is merged or a change is scheduled.
void AccountSettingsSync::activate(const std::optional<CloudAuthSession>& session) {
    reset();
    progress_.activeAccountSettingsOwnerScope =
        session ? AccountSettingsOwnership::ownerScope(*session)
                : std::optional<AccountSettingsOwnerScope>(AccountSettingsOwnerScope::local());
    const std::optional<AccountSettingsCacheEntry> entry =
        progress_.activeAccountSettingsOwnerScope
            ? ports_.cache.load(*progress_.activeAccountSettingsOwnerScope)
            : std::nullopt;
    // Restoring the owner's mode is not a change of the user's: no save is scheduled for it.
    restoreMode(entry ? entry->postProcessingMode : DictationPostProcessingMode::fix);
    progress_.accountSettingsRevision = entry ? entry->revision : std::nullopt;
    // An entry still marked as needing sync is a change the server has not confirmed, so it
    // becomes pending again. Signed out there is nowhere to send it.
    progress_.pendingAccountSettingsMode = entry && entry->needsSync && session
                                               ? std::optional(entry->postProcessingMode)
                                               : std::nullopt;
    progress_.accountDictationSettingsReadyForCloud =
        !session || (progress_.activeAccountSettingsOwnerScope.has_value() && entry.has_value());
}

// ---- Refresh and merge -----------------------------------------------------------------------

// The fetch behind a refresh, as a task of its own that a reset can cancel.
Task<void> AccountSettingsSync::runRefresh(FlowGuard<AccountSettingsSync> guard,
                                           std::uint64_t refreshGeneration,
                                           AccountSettingsOwnerScope owner,
                                           std::uint64_t saveGeneration) {
    // The task is created inside the block and awaited outside it, so flow is not held while the
    // request runs.
    Task<AccountSettingsRecord> fetch;
    {
        const auto flow = guard.alive();
        if (!flow) {
            co_return;
        }
        fetch = flow->ports_.fetch();
    }
    const AccountSettingsRecord record = co_await std::move(fetch);
    // The account or the refresh may have changed during the await. A record that arrives for an
    // older generation or another owner is dropped without touching the state.
    const auto flow = guard.current();
    if (!flow || flow->progress_.accountSettingsRefreshGeneration != refreshGeneration) {
        co_return;
    }
    if (flow->progress_.activeAccountSettingsOwnerScope == owner) {
        flow->merge(record, saveGeneration);
    }
}

Task<void> AccountSettingsSync::refresh() {
    const std::weak_ptr<AccountSettingsSync> weakSelf = weak_from_this();
    const std::optional<CloudAuthSession> session = ports_.session.value();
    if (!session) {
        co_return;
    }
    const std::optional<AccountSettingsOwnerScope> owner =
        AccountSettingsOwnership::ownerScope(*session);
    if (!owner) {
        // Activating a session without an identity leaves no active owner, the default mode and
        // readiness false, so the previous owner's setting is no longer in use when the error is
        // thrown.
        activate(session);
        throw MurlaAppError::userFacing(std::string(kNoStableIdentityMessage));
    }
    // This must precede the join below: activate cancels and clears the old owner's refresh, so
    // the call cannot wait on another account's fetch.
    if (progress_.activeAccountSettingsOwnerScope != owner) {
        activate(session);
    }

    std::exception_ptr failure;
    if (progress_.accountSettingsRefreshTask && progress_.accountSettingsRefreshTask->valid()) {
        // A copy of the handle, because a reset during the await empties the member.
        const TaskHandle<void> running = *progress_.accountSettingsRefreshTask;
        try {
            co_await running;
        } catch (...) {
            failure = std::current_exception();
        }
    } else {
        const std::uint64_t generation = ++progress_.accountSettingsRefreshGeneration;
        // The save generation is taken now, before the fetch, so merge can tell whether the user
        // changed the mode while the request was under way.
        const TaskHandle<void> refresh = spawn(
            ports_.context.mainThread, runRefresh(FlowGuard<AccountSettingsSync>(*this), generation,
                                                  *owner, progress_.accountSettingsSaveGeneration));
        progress_.accountSettingsRefreshTask = refresh;
        try {
            co_await refresh;
        } catch (...) {
            failure = std::current_exception();
        }
        // The weak pointer is tested first, since progress_ is gone if the object was destroyed
        // during the await. The generation test keeps this call from clearing the handle of a
        // later refresh.
        if (weakSelf.lock() && progress_.accountSettingsRefreshGeneration == generation) {
            progress_.accountSettingsRefreshTask.reset();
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

void AccountSettingsSync::merge(const AccountSettingsRecord& record,
                                std::uint64_t saveGenerationAtRequestStart) {
    // A record older than the known revision is refused: with 7 known, a fetched 6 is ignored
    // while 7 or 8 is accepted. This covers a save that finished while the fetch was on its way.
    const bool accepted =
        !progress_.accountSettingsRevision || *progress_.accountSettingsRevision <= record.revision;
    if (accepted) {
        progress_.accountSettingsRevision = record.revision;
        progress_.accountDictationSettingsReadyForCloud = true;
    }
    const bool saveRunning =
        progress_.accountSettingsSaveTask && progress_.accountSettingsSaveTask->valid();
    // The fetched mode may replace the local one if nothing changed since the request began,
    // nothing is pending and no save is running. Otherwise applying it would overwrite the user's
    // choice.
    if (progress_.accountSettingsSaveGeneration == saveGenerationAtRequestStart &&
        !progress_.pendingAccountSettingsMode && !saveRunning) {
        if (accepted) {
            apply(record);
        }
        return;
    }
    // A local change is newer: it wins, and the next request expects the fetched revision.
    if (accepted && progress_.pendingAccountSettingsMode) {
        cacheMode(*progress_.pendingAccountSettingsMode, record.revision, true);
    }
    startPendingSaveIfNeeded();
}

void AccountSettingsSync::apply(const AccountSettingsRecord& record) {
    progress_.accountSettingsRevision = record.revision;
    // Goes through restoreMode, since a plain set would be observed as a user change and send the
    // record straight back.
    restoreMode(record.dictation.postProcessingMode);
    progress_.pendingAccountSettingsMode.reset();
    progress_.accountDictationSettingsReadyForCloud = true;
    cacheMode(record.dictation.postProcessingMode, record.revision, false);
    ports_.errorMessage.set(std::string());
}

// ---- Local changes and the save loop ---------------------------------------------------------

void AccountSettingsSync::scheduleSave() {
    const std::optional<CloudAuthSession>& session = ports_.session.value();
    const bool canSynchronise = session && ownerMatchesSession();
    const DictationPostProcessingMode mode = ports_.mode.value();
    // Holds just the latest mode. If three changes arrive while the first is being sent, the
    // second is overwritten by the third and never sent.
    progress_.pendingAccountSettingsMode =
        canSynchronise ? std::optional<DictationPostProcessingMode>(mode) : std::nullopt;
    if (!session || canSynchronise) {
        // Signed out the local owner keeps the mode for itself; nothing is sent anywhere.
        if (session) {
            // Marked as needing sync before the request goes out, so a change that is never
            // confirmed is taken up again by a later activate.
            cacheMode(mode, progress_.accountSettingsRevision, true);
        } else {
            cacheMode(mode, std::nullopt, false);
        }
    }
    progress_.accountDictationSettingsReadyForCloud = !session || canSynchronise;
    if (canSynchronise) {
        // Raised even when the mode equals an earlier one, so a running save can see that a change
        // came after its request.
        ++progress_.accountSettingsSaveGeneration;
        startPendingSaveIfNeeded();
        return;
    }
    ports_.errorMessage.set(session ? std::string(kNoStableIdentityMessage) : std::string());
}

// Does nothing while a save task is held, because that loop reads the pending mode again on its
// next round. This keeps requests from overlapping.
void AccountSettingsSync::startPendingSaveIfNeeded() {
    if (!ports_.session.value() || !progress_.pendingAccountSettingsMode ||
        (progress_.accountSettingsSaveTask && progress_.accountSettingsSaveTask->valid())) {
        return;
    }
    const std::uint64_t generation = ++progress_.accountSettingsSaveTaskGeneration;
    progress_.accountSettingsSaveTask = spawn(
        ports_.context.mainThread, runSaveLoop(FlowGuard<AccountSettingsSync>(*this), generation));
}

Task<void> AccountSettingsSync::runSaveLoop(FlowGuard<AccountSettingsSync> guard,
                                            std::uint64_t taskGeneration) {
    Task<void> loop;
    {
        const auto flow = guard.alive();
        if (!flow) {
            co_return;
        }
        loop = flow->flushSaves(taskGeneration);
    }
    co_await std::move(loop);
}

Task<void> AccountSettingsSync::flushSaves(std::uint64_t taskGeneration) {
    // The save generation of the change that met a conflict, and whether one more conflict may be
    // recovered from.
    std::uint64_t conflictMark = 0;
    bool conflictRetryAllowed = true;
    const auto signedOut = [this] { return !ports_.session.value().has_value(); };

    // Leaving the loop on an error keeps the pending mode, so a later merge or local change can
    // send it again.
    while (!isCancelled() && !signedOut() && progress_.pendingAccountSettingsMode) {
        const std::uint64_t saveGeneration = progress_.accountSettingsSaveGeneration;
        const DictationPostProcessingMode mode = *progress_.pendingAccountSettingsMode;
        const FlowGuard<AccountSettingsSync> guard(*this);

        std::optional<AccountSettingsRecord> stored;
        std::exception_ptr failure;
        try {
            // Without a known revision the request expects 0.
            auto put = ports_.put(mode, progress_.accountSettingsRevision.value_or(0));
            stored = co_await std::move(put);
        } catch (...) {
            failure = std::current_exception();
        }
        // Returns instead of breaking, because the code after the loop touches progress_, which no
        // longer exists once the object is gone.
        if (!guard.alive()) {
            co_return;
        }

        if (stored) {
            if (!guard.current() || signedOut() || !ownerMatchesSession()) {
                break;
            }
            progress_.accountSettingsRevision = stored->revision;
            progress_.accountDictationSettingsReadyForCloud = true;
            ports_.errorMessage.set(std::string());
            // Both tests matter. If generation 5 is sent and the user switches away and back, the
            // mode matches but the generation is 7, so the loop goes round again with the new
            // revision.
            if (progress_.accountSettingsSaveGeneration == saveGeneration &&
                progress_.pendingAccountSettingsMode == mode) {
                progress_.pendingAccountSettingsMode.reset();
                cacheMode(mode, stored->revision, false);
                break;
            }
            // The user changed the mode meanwhile: the newer one goes next.
            if (progress_.pendingAccountSettingsMode) {
                cacheMode(*progress_.pendingAccountSettingsMode, stored->revision, true);
            }
            conflictMark = 0;
            conflictRetryAllowed = true;
            continue;
        }

        if (isRevisionConflict(failure)) {
            if (!guard.current() || signedOut()) {
                break;
            }
            // One recovery per change. If generation 3 conflicts, the latest revision is fetched
            // and 3 is sent again; a second conflict for 3 stops with the message. A change made
            // meanwhile has generation 4, which differs from the mark and gets its own recovery.
            if (!conflictRetryAllowed && saveGeneration == conflictMark) {
                ports_.errorMessage.set(std::string(kConflictMessage));
                break;
            }
            std::optional<AccountSettingsRecord> latest;
            std::exception_ptr fetchFailure;
            try {
                auto fetch = ports_.fetch();
                latest = co_await std::move(fetch);
            } catch (...) {
                fetchFailure = std::current_exception();
            }
            if (!guard.alive()) {
                co_return;
            }
            if (!latest) {
                // A fetch that failed because of cancellation or sign-out leaves no message
                // behind.
                if (!isCancelled() && !signedOut()) {
                    ports_.errorMessage.set(std::string(kConflictFetchFailedPrefix) +
                                            describeSyncError(fetchFailure));
                }
                break;
            }
            if (!guard.current() || signedOut()) {
                break;
            }
            // The local mode wins: the next request sends it against the server's revision.
            progress_.accountSettingsRevision = latest->revision;
            if (progress_.pendingAccountSettingsMode) {
                cacheMode(*progress_.pendingAccountSettingsMode, latest->revision, true);
            }
            conflictMark = saveGeneration;
            conflictRetryAllowed = false;
            continue;
        }

        if (isCancelled() || signedOut()) {
            break;
        }
        // With no newer change the loop stops here and does not repeat the failed request by
        // itself. The mode stays cached as needing sync.
        if (progress_.accountSettingsSaveGeneration == saveGeneration) {
            cacheMode(mode, progress_.accountSettingsRevision, true);
            ports_.errorMessage.set(std::string(kSyncFailedPrefix) + describeSyncError(failure));
            break;
        }
        // A newer change is waiting: it goes at once.
    }
    // After a reset a newer loop may already own the handle. Clearing it from here would let a
    // second save start beside that one.
    if (progress_.accountSettingsSaveTaskGeneration == taskGeneration) {
        progress_.accountSettingsSaveTask.reset();
    }
}

} // namespace murla
