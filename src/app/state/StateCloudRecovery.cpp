// What brings a cloud dictation to an end when its normal road was interrupted (a failed
// request, a relaunch, a busy dictation loop, a result that arrived while the user was
// elsewhere): the results that wait in the popover, the back-off of a failed step, the one
// scheduled automatic retry, and the single-flight recovery pass over the owner's stored jobs.

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/ExceptionText.hpp"
#include "base/Logger.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "core/storage/PendingCloudVoiceRecoveryPlanner.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace murla {

namespace {

// Carries stored cloud dictations to a result after an interruption. A resume call either joins
// the pass already running or starts one; the pass loads the owner's jobs, claims those that are
// due, and delivers, drops, polls or queues them as the planner decides. A job that must wait
// leads to a timer, which clears its own schedule and starts another pass. Timer and pass are tied
// to one owner scope and auth generation, and both are checked again after suspensions, because
// the account can change meanwhile.
UsageLedgerEvent resumeUsage(Timestamp date, std::string kind, bool contentLeftDevice,
                             std::optional<std::string> errorClass) {
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = date;
    event.kind = std::move(kind);
    event.mode = ProcessingMode::cloud;
    event.contentLeftDevice = contentLeftDevice;
    event.errorClass = std::move(errorClass);
    return UsageLedgerEvent::make(event);
}

// Rethrows the stored error to recover its type, so the pointer must not be null. A missing key
// and a key of the wrong length both count; any other error gives false.
bool isMissingKey(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const PendingCloudVoiceJobStoreError& storeError) {
        return storeError.errorCase() ==
                   PendingCloudVoiceJobStoreError::Case::missingEncryptionKey ||
               storeError.errorCase() ==
                   PendingCloudVoiceJobStoreError::Case::invalidEncryptionKeyLength;
    } catch (...) {
        return false;
    }
}

} // namespace

// Every result becomes the last one, but only a durable one also joins the waiting list. An older
// entry for the same job is erased before the new one goes in front, so delivering a job twice
// leaves one entry: with A and B held, a new result for B gives B, A.
void MurlaAppState::presentDictationResult(const DictationResult& result, bool durable) {
    lastDictationResult.set(result);
    if (!durable) {
        return;
    }
    std::vector<DictationResult> results = pendingDictationResults.value();
    std::erase_if(results,
                  [&result](const DictationResult& held) { return held.jobID == result.jobID; });
    results.insert(results.begin(), result);
    pendingDictationResults.set(results);
}

// Copies the session, changes the quota and sets the whole value again. Without a session there is
// nothing to update, and a negative count such as -5 is stored as 0.
void MurlaAppState::updateCloudVoiceQuotaRemaining(std::int64_t seconds) {
    std::optional<CloudSessionResponse> session = cloudSession.value();
    if (!session) {
        return;
    }
    session->quotas.cloudVoiceSecondsRemaining = std::max<std::int64_t>(seconds, 0);
    cloudSession.set(session);
}

// Gives the policy's jittered delay, unless the failure is an HTTP status error with a usable
// retry-after value, which the policy then takes into account. A null error gets the plain delay.
// Attempt counts are held to 0 to 62 before the policy sees them.
std::uint64_t MurlaAppState::cloudVoiceRetryDelayNanoseconds(const std::exception_ptr& error,
                                                             std::int64_t attempts) {
    const std::uint64_t base = cloudVoiceRetryPolicy.delayNanoseconds(
        std::clamp<std::int64_t>(attempts, 0, 62), services.cloudVoiceRetryJitter());
    if (!error) {
        return base;
    }
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& api) {
        const std::optional<double> retryAfter = api.retryAfterSeconds();
        // A negative, infinite or NaN retry-after fails this test and leaves the base delay in
        // force, as does any other error type.
        if (api.errorCase() == MurlaAPIError::Case::httpStatus && retryAfter &&
            std::isfinite(*retryAfter) && *retryAfter >= 0) {
            return cloudVoiceRetryPolicy.delayHonouringRetryAfter(base, *retryAfter);
        }
    } catch (...) {
    }
    return base;
}

// Keeps a single timer, and for one owner the earliest target wins. With a retry due at 102 s, a
// request for 115 s changes nothing, while one for 101 s cancels the timer and takes its place. A
// request for an owner who is not the current one is dropped; without a time the target is one
// second from now.
void MurlaAppState::schedulePendingCloudVoiceRetry(const CloudVoiceOwnerScope& ownerScope,
                                                   std::optional<Timestamp> at) {
    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    if (!current || current->id() != ownerScope.id()) {
        return;
    }
    const Timestamp now = services.currentDate();
    const Timestamp target = at.value_or(now + std::chrono::seconds(1));
    if (scheduledPendingCloudVoiceRetryAt && scheduledPendingCloudVoiceRetryScope &&
        scheduledPendingCloudVoiceRetryScope->id() == ownerScope.id() &&
        target >= *scheduledPendingCloudVoiceRetryAt && pendingCloudVoiceRetryTask) {
        return; // the earlier retry stays
    }
    if (pendingCloudVoiceRetryTask && pendingCloudVoiceRetryTask->valid()) {
        pendingCloudVoiceRetryTask->cancel();
    }
    scheduledPendingCloudVoiceRetryAt = target;
    scheduledPendingCloudVoiceRetryScope = ownerScope;
    // A target already past gives a delay of zero; without this floor the negative difference
    // would turn into a huge unsigned wait.
    const auto ahead = std::max(target - now, Timestamp::duration::zero());
    const auto delay = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count());
    pendingCloudVoiceRetryTask =
        spawn(mainThread_, runPendingCloudVoiceRetry(weak_from_this(), delay, cloudAuthGeneration,
                                                     ownerScope, target));
}

// Holds only a weak reference while it sleeps, so a waiting timer does not keep the state alive.
// It starts a pass only if the sleep ended normally and the generation and owner are still those
// it was scheduled with.
Task<void> MurlaAppState::runPendingCloudVoiceRetry(std::weak_ptr<MurlaAppState> weakSelf,
                                                    std::uint64_t delayNanoseconds,
                                                    std::uint64_t authGeneration,
                                                    CloudVoiceOwnerScope ownerScope,
                                                    Timestamp target) {
    bool slept = true;
    try {
        co_await sleepNanoseconds(delayNanoseconds);
    } catch (...) {
        slept = false;
    }
    const std::shared_ptr<MurlaAppState> self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    // Whether the schedule still describes this retry (a replacement or a cancellation has
    // already rewritten it otherwise).
    const bool stillScheduled = self->scheduledPendingCloudVoiceRetryAt == target &&
                                self->scheduledPendingCloudVoiceRetryScope == ownerScope;
    const auto clearSchedule = [&self] {
        self->pendingCloudVoiceRetryTask.reset();
        self->scheduledPendingCloudVoiceRetryAt.reset();
        self->scheduledPendingCloudVoiceRetryScope.reset();
    };
    const std::optional<CloudVoiceOwnerScope> current = self->currentCloudVoiceOwnerScope();
    if (!slept || isCancelled() || self->cloudAuthGeneration != authGeneration || !current ||
        current->id() != ownerScope.id()) {
        // An early end must not leave a stale schedule that swallows later requests.
        if (stillScheduled) {
            clearSchedule();
        }
        co_return;
    }
    // Cleared before the pass starts, because the pass may schedule a retry itself. With the old
    // fields still in place, that request would be compared with a target already reached and
    // dropped as the later one.
    clearSchedule();
    co_await self->resumePendingCloudVoiceJobs();
}

// Runs one pass at a time: a caller who arrives while a pass is running waits for that one and
// starts none of its own. Failures of the pass reach neither kind of caller.
Task<void> MurlaAppState::resumePendingCloudVoiceJobs() {
    const std::shared_ptr<MurlaAppState> self = shared_from_this();
    if (pendingCloudVoiceResumeTask && pendingCloudVoiceResumeTask->valid()) {
        // A copy of the handle, because the member can be reset while this caller is suspended.
        const TaskHandle<void> running = *pendingCloudVoiceResumeTask;
        try {
            co_await running;
        } catch (...) {
        }
        co_return;
    }
    const Uuid id = Uuid::random();
    const TaskHandle<void> pass = spawn(mainThread_, runPendingCloudVoiceResume(weak_from_this()));
    pendingCloudVoiceResumeID = id;
    pendingCloudVoiceResumeTask = pass;
    try {
        co_await pass;
    } catch (...) {
    }
    // Another pass may have been stored during the wait; the id lets this caller clear only the
    // one it started.
    if (pendingCloudVoiceResumeID == id) {
        pendingCloudVoiceResumeTask.reset();
        pendingCloudVoiceResumeID.reset();
    }
}

Task<void> MurlaAppState::runPendingCloudVoiceResume(std::weak_ptr<MurlaAppState> weakSelf) {
    const std::shared_ptr<MurlaAppState> self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    try {
        co_await self->performPendingCloudVoiceResume();
    } catch (...) {
        // A pass reports through the status line and the logs; nothing reaches its callers.
    }
}

// There are three outcomes. No claim means the job is held elsewhere, so a retry is set for 15
// seconds later and nothing is returned. A claim without a job also returns nothing, and its lock
// is not kept. A claim with a job moves the lock into claims, which must outlive this call.
Task<std::optional<PendingCloudVoiceJob>>
MurlaAppState::claimPendingCloudVoiceJob(std::string clientRequestID, CloudVoiceOwnerScope owner,
                                         std::vector<FileLock>& claims) {
    // The request id and owner are captured by reference to this coroutine's own parameters, which
    // stay in its frame until the blocking call has been awaited. The date is read here, before
    // the work moves to the executor.
    auto claim = [store = pendingCloudVoiceJobStore, &clientRequestID, &owner,
                  now = services.currentDate()] {
        return store->claim(clientRequestID, owner, now);
    };
    std::optional<PendingCloudVoiceJobClaim> claimed =
        co_await runBlocking(blockingExecutor_, claim);
    if (!claimed) {
        // Another copy of the program (or this copy's own hand-over) is working on it; should it
        // end without finishing the job, a later pass takes it over.
        SystemLogger::shared().info(LogCategory::lifecycle,
                                    "queued cloud dictation " + clientRequestID.substr(0, 8) +
                                        " is being processed by another copy of Murla");
        schedulePendingCloudVoiceRetry(owner, services.currentDate() + std::chrono::seconds(15));
        co_return std::nullopt;
    }
    if (claimed->job) {
        claims.push_back(std::move(claimed->lock));
    }
    co_return std::move(claimed->job);
}

// Walks the owner's jobs one after another. A failure in one job is recorded and the loop goes on
// to the next, whereas a changed account or an active dictation ends the pass.
Task<void> MurlaAppState::performPendingCloudVoiceResume() {
    // Declared before the release object, whose destructor reads it: locals are destroyed in
    // reverse order, so the id is still there at that point. It stays empty until a job needs the
    // processing state.
    std::optional<Uuid> foreground;
    // Every way out of the pass gives the loop state back.
    struct ForegroundRelease {
        MurlaAppState& state;
        std::optional<Uuid>& id;
        ~ForegroundRelease() {
            if (id) {
                state.finishPendingCloudVoiceForegroundOperation(*id);
            }
        }
    } release{*this, foreground};

    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    if (!current) {
        co_return;
    }
    const CloudVoiceOwnerScope owner = *current;
    const auto retryIn = [this, &owner](int seconds) {
        schedulePendingCloudVoiceRetry(owner,
                                       services.currentDate() + std::chrono::seconds(seconds));
    };
    if (hasActiveDictationSession()) {
        retryIn(2);
        co_return;
    }
    if (activePendingCloudVoiceOwnerScope &&
        activePendingCloudVoiceOwnerScope->id() != owner.id()) {
        // The previous owner's work goes, but not this pass: it serves the new owner's jobs.
        const CloudVoiceOwnerScope previous = *activePendingCloudVoiceOwnerScope;
        if (pendingCloudVoiceRetryTask && pendingCloudVoiceRetryTask->valid()) {
            pendingCloudVoiceRetryTask->cancel();
        }
        pendingCloudVoiceRetryTask.reset();
        scheduledPendingCloudVoiceRetryAt.reset();
        scheduledPendingCloudVoiceRetryScope.reset();
        if (pendingCloudVoiceForegroundOperationID) {
            finishPendingCloudVoiceForegroundOperation(*pendingCloudVoiceForegroundOperationID);
        }
        (void)purgePendingCloudVoiceScope(previous);
    }
    activePendingCloudVoiceOwnerScope = owner;
    const std::uint64_t generation = cloudAuthGeneration;
    // Checked again after suspensions, since the account can change during an await and leave the
    // captured generation and owner out of date.
    const auto guardHolds = [this, generation, &owner] {
        return cloudVoiceSubmissionGuardHolds(generation, owner);
    };

    std::vector<PendingCloudVoiceJob> jobs;
    std::exception_ptr loadFailure;
    try {
        jobs = co_await loadPendingCloudVoiceJobs(owner);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (loadFailure) {
        recordLocalProcessing("cloud_voice.resume.registry_error",
                              describeException(loadFailure, "Unknown error."));
        // Only a key problem is tried again, after five seconds; with any other load error the
        // pass ends without setting a retry.
        if (isMissingKey(loadFailure)) {
            retryIn(5);
        }
        co_return;
    }

    // The first job that needs it creates the id and registers it; later jobs in the same pass
    // reuse that id and change only the stage shown.
    const auto takeForeground = [this, &foreground](DictationProcessingStage stage) {
        if (!foreground) {
            foreground = Uuid::random();
            pendingCloudVoiceForegroundOperationID = foreground;
        }
        dictationState.set(DictationLoopState::processing(stage));
    };
    const auto pollJob = [this, generation](const PendingCloudVoiceJob& job) {
        CloudVoiceJobPoll poll;
        poll.jobID = job.cloudJobID ? job.cloudJobID->str() : std::string();
        poll.sessionID = job.sessionID;
        poll.processingStartedAt = job.createdAt;
        poll.targetAppName = "original target";
        poll.postProcessingMode = job.settings.postProcessingMode;
        poll.pendingJob = job;
        poll.resumedAfterLaunch = true;
        poll.authGeneration = generation;
        return pollAndApplyCloudVoiceJob(std::move(poll));
    };

    // Kept until the pass ends: the jobs it worked on are left to it by every other copy.
    std::vector<FileLock> claims;
    for (const PendingCloudVoiceJob& listed : jobs) {
        if (!guardHolds()) {
            co_return;
        }
        if (hasActiveDictationSession()) {
            retryIn(2);
            co_return;
        }
        // Checked before claiming, so a job that is not due takes no lock. Two such jobs due in 30
        // and 10 seconds leave one timer at 10, because the scheduler keeps the earlier target.
        if (listed.nextRetryAt && *listed.nextRetryAt > services.currentDate()) {
            schedulePendingCloudVoiceRetry(owner, listed.nextRetryAt);
            continue;
        }
        std::optional<PendingCloudVoiceJob> claimed;
        std::exception_ptr claimFailure;
        try {
            claimed = co_await claimPendingCloudVoiceJob(listed.clientRequestID, owner, claims);
        } catch (...) {
            claimFailure = std::current_exception();
        }
        if (claimFailure) {
            recordLocalProcessing("cloud_voice.resume.registry_error",
                                  describeException(claimFailure, "Unknown error."));
            retryIn(5);
            continue;
        }
        // When the guard has failed, this leads to the test at the loop's head, which ends the
        // pass; after the last job the loop simply finishes.
        if (!claimed || !guardHolds()) {
            continue;
        }
        // From here on the claimed record is used, not the listed one, which was read before the
        // lock was held and may be out of date.
        const PendingCloudVoiceJob& job = *claimed;
        if (job.nextRetryAt && *job.nextRetryAt > services.currentDate()) {
            // Its holder before gave it a later try.
            schedulePendingCloudVoiceRetry(owner, job.nextRetryAt);
            continue;
        }
        const PendingCloudVoiceRecovery action = PendingCloudVoiceRecoveryPlanner::nextAction(job);
        recordUsage(
            resumeUsage(services.currentDate(), "cloud_voice.resume.start", false, std::nullopt));

        std::exception_ptr failure;
        try {
            if (std::holds_alternative<PendingCloudVoiceRecoveryAction::DeliverCompleted>(action)) {
                presentDictationResult(dictationResult(job), true);
            } else if (std::holds_alternative<PendingCloudVoiceRecoveryAction::CannotResume>(
                           action)) {
                co_await removePendingCloudVoiceJob(job.clientRequestID, owner);
            } else if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Poll>(action)) {
                takeForeground(DictationProcessingStage::transcribing);
                if (job.cloudJobID) {
                    co_await pollJob(job);
                }
            } else {
                takeForeground(DictationProcessingStage::uploading);
                std::optional<std::string> developmentUserID;
                // The development user id is used only without an auth session, and a value of
                // blanks alone leaves it unset.
                if (!cloudAuthSession.value()) {
                    const std::string trimmed = unicode::trim(devUnsafeUserID.value());
                    if (!trimmed.empty()) {
                        developmentUserID = trimmed;
                    }
                }
                const CloudVoiceJobCreateResponse created =
                    co_await queueCloudVoiceJob(job, owner, generation, developmentUserID);
                if (!guardHolds()) {
                    co_return;
                }
                // Reads the store again so that polling starts from the record as it now stands.
                // If the job is no longer listed, the claimed copy with the newly created job id
                // serves instead.
                const std::vector<PendingCloudVoiceJob> reloaded =
                    co_await loadPendingCloudVoiceJobs(owner);
                PendingCloudVoiceJob queued = job;
                queued.cloudJobID = created.jobID;
                const auto found = std::find_if(
                    reloaded.begin(), reloaded.end(), [&job](const PendingCloudVoiceJob& stored) {
                        return stored.clientRequestID == job.clientRequestID;
                    });
                if (found != reloaded.end()) {
                    queued = *found;
                }
                if (queued.cloudJobID) {
                    co_await pollJob(queued);
                }
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }

        // After an account change nothing more is recorded or shown for the old owner's job.
        if (!guardHolds()) {
            co_return;
        }
        // A creation always carried the take's details; an upload only when it got under way.
        bool contentLeftDevice = false;
        if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Upload>(action)) {
            contentLeftDevice = cloudVoiceRequestContentLeftDevice(failure);
        } else if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Create>(action)) {
            contentLeftDevice = true;
        }
        const std::string errorClass = usageErrorClass(failure);
        recordUsage(resumeUsage(services.currentDate(), "cloud_voice.resume.error",
                                contentLeftDevice, errorClass));
        if (isCloudAIHardDisabledError(failure)) {
            showStatus("Cloud AI processing is disabled. The saved recording was discarded and "
                       "will not retry.");
        } else if (isPendingCloudVoiceStoreError(failure)) {
            recordUsage(resumeUsage(services.currentDate(), "cloud_voice.retry.scheduled", false,
                                    errorClass));
            // Store errors get their retry set here; an earlier one already scheduled for this
            // owner stays in force.
            retryIn(5);
            showStatus("A saved cloud dictation remains available for recovery.");
        } else {
            if (isRetryableCloudVoiceError(failure)) {
                recordUsage(resumeUsage(services.currentDate(), "cloud_voice.retry.scheduled",
                                        false, errorClass));
            }
            showStatus("A saved cloud dictation remains available for recovery.");
        }
    }
}

} // namespace murla
