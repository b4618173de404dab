// What brings a cloud dictation to an end when its normal road was interrupted (a failed
// request, a relaunch, a busy dictation loop, a result that arrived while the user was
// elsewhere): the results that wait in the popover, the back-off of a failed step, the one
// scheduled automatic retry, and the single-flight recovery pass over the owner's stored jobs.

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"

#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/state/StateServices.hpp"
#include "app/state/flows/FlowGuard.hpp"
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

// Builds the ledger entry for one step of the recovery. The mode is fixed to cloud; a step that
// has not failed passes no error class.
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

// Rethrows the stored exception to find its type, so the pointer must not be null; loadJobs calls
// it only once a failure is caught. An absent key and one of the wrong length count alike, and any
// other exception answers false.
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

// The last result is replaced in either case; only a durable one also joins the waiting list, at
// its front. With A and B held, presenting B again gives B, A: the older entry of the same job
// goes first, so a job that a later pass delivers again does not appear twice.
void CloudVoiceQueue::presentDictationResult(const DictationResult& result, bool durable) {
    ports_.lastDictationResult.set(result);
    if (!durable) {
        return;
    }
    std::vector<DictationResult> results = ports_.pendingDictationResults.value();
    std::erase_if(results,
                  [&result](const DictationResult& held) { return held.jobID == result.jobID; });
    results.insert(results.begin(), result);
    ports_.pendingDictationResults.set(results);
}

// Copies the session document, changes the one field and sets the whole document again. Without a
// session the figure is dropped, and a negative figure is stored as 0.
void CloudVoiceQueue::updateCloudVoiceQuotaRemaining(std::int64_t seconds) {
    std::optional<CloudSessionResponse> session = ports_.sessionDocument.value();
    if (!session) {
        return;
    }
    session->quotas.cloudVoiceSecondsRemaining = std::max<std::int64_t>(seconds, 0);
    ports_.sessionDocument.set(session);
}

// The policy's back-off for this number of attempts, adjusted only when the server itself named a
// wait. The count is brought into 0 to 62 before it reaches the policy, so -1 counts as 0 and 70
// as 62. A null error is allowed and gives the plain back-off.
std::uint64_t CloudVoiceQueue::cloudVoiceRetryDelayNanoseconds(const std::exception_ptr& error,
                                                               std::int64_t attempts) {
    const std::uint64_t base = cloudVoiceRetryPolicy.delayNanoseconds(
        std::clamp<std::int64_t>(attempts, 0, 62), ports_.retryJitter());
    if (!error) {
        return base;
    }
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& api) {
        const std::optional<double> retryAfter = api.retryAfterSeconds();
        // The server's wait counts only on an HTTP status error and only as a finite number of
        // zero or more; with an infinite or negative one the plain back-off stands.
        if (api.errorCase() == MurlaAPIError::Case::httpStatus && retryAfter &&
            std::isfinite(*retryAfter) && *retryAfter >= 0) {
            return cloudVoiceRetryPolicy.delayHonouringRetryAfter(base, *retryAfter);
        }
    } catch (...) {
    }
    return base;
}

// Keeps one automatic retry for the owner, and the earliest request wins. With a retry set for
// 10:00:05, a request for 10:00:15 changes nothing, while one for 10:00:02 cancels it and takes
// its place. Callers can therefore ask as often as they like without piling up tasks.
void CloudVoiceQueue::schedulePendingCloudVoiceRetry(const CloudVoiceOwnerScope& ownerScope,
                                                     std::optional<Timestamp> at) {
    // A step that finishes after the account has changed must not set up a retry for the owner who
    // left.
    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    if (!current || current->id() != ownerScope.id()) {
        return;
    }
    const Timestamp now = ports_.context.currentDate();
    // A request without a time means one second from now.
    const Timestamp target = at.value_or(now + std::chrono::seconds(1));
    if (scheduledPendingCloudVoiceRetryAt && scheduledPendingCloudVoiceRetryScope &&
        scheduledPendingCloudVoiceRetryScope->id() == ownerScope.id() &&
        target >= *scheduledPendingCloudVoiceRetryAt && pendingCloudVoiceRetryTask) {
        return; // the earlier retry stays
    }
    if (pendingCloudVoiceRetryTask && pendingCloudVoiceRetryTask->valid()) {
        pendingCloudVoiceRetryTask->cancel();
    }
    // Both fields are written before the task is spawned, because the task compares them with its
    // own target and owner to learn whether it is still the scheduled one.
    scheduledPendingCloudVoiceRetryAt = target;
    scheduledPendingCloudVoiceRetryScope = ownerScope;
    // A target already past gives a wait of zero. Without the lower bound its negative difference
    // would turn into a huge unsigned delay.
    const auto ahead = std::max(target - now, Timestamp::duration::zero());
    const auto delay = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(ahead).count());
    pendingCloudVoiceRetryTask = spawn(
        ports_.context.mainThread,
        runPendingCloudVoiceRetry(FlowGuard<CloudVoiceQueue>(*this), delay, ownerScope, target));
}

// Waits, checks that it is still wanted, then starts a recovery pass. It receives the guard
// instead of the queue itself, since the queue may be gone when the wait ends.
Task<void> CloudVoiceQueue::runPendingCloudVoiceRetry(FlowGuard<CloudVoiceQueue> guard,
                                                      std::uint64_t delayNanoseconds,
                                                      CloudVoiceOwnerScope ownerScope,
                                                      Timestamp target) {
    // An interrupted wait is noted, not passed on, so that the clean-up of the schedule below
    // still runs.
    bool slept = true;
    try {
        co_await sleepNanoseconds(delayNanoseconds);
    } catch (...) {
        slept = false;
    }
    const std::shared_ptr<CloudVoiceQueue> self = guard.alive();
    if (!self) {
        co_return;
    }
    const std::shared_ptr<const void> owner = self->ports_.context.retainOwner();
    CloudVoiceQueue& queue = *self;
    // Whether the schedule still describes this retry (a replacement or a cancellation has
    // already rewritten it otherwise).
    const bool stillScheduled = queue.scheduledPendingCloudVoiceRetryAt == target &&
                                queue.scheduledPendingCloudVoiceRetryScope == ownerScope;
    // The three fields describe one retry and are reset together.
    const auto clearSchedule = [&queue] {
        queue.pendingCloudVoiceRetryTask.reset();
        queue.scheduledPendingCloudVoiceRetryAt.reset();
        queue.scheduledPendingCloudVoiceRetryScope.reset();
    };
    const std::optional<CloudVoiceOwnerScope> current = queue.currentCloudVoiceOwnerScope();
    // The pass starts only if the wait ran its full length, the guard is current and the same
    // owner is still in place.
    if (!slept || !guard.current() || !current || current->id() != ownerScope.id()) {
        // An early end must not leave a stale schedule that swallows later requests.
        if (stillScheduled) {
            clearSchedule();
        }
        co_return;
    }
    // Cleared before the pass, not after it, because the pass may schedule the next retry. Were
    // this time, now past, still set, each later request would count as the later one and be
    // dropped.
    clearSchedule();
    co_await queue.resumePendingCloudVoiceJobs();
}

// Lets one pass run at a time. A caller that arrives during a pass waits for that pass to end and
// starts none of its own, and a failure of the pass reaches neither caller.
Task<void> CloudVoiceQueue::resumePendingCloudVoiceJobs() {
    const Hold running = hold();
    if (pendingCloudVoiceResumeTask && pendingCloudVoiceResumeTask->valid()) {
        const TaskHandle<void> running = *pendingCloudVoiceResumeTask;
        try {
            co_await running;
        } catch (...) {
        }
        co_return;
    }
    // Marks this pass, so that after the wait it can be told from another one stored in the same
    // fields.
    const Uuid id = Uuid::random();
    const TaskHandle<void> pass = spawn(
        ports_.context.mainThread, runPendingCloudVoiceResume(FlowGuard<CloudVoiceQueue>(*this)));
    pendingCloudVoiceResumeID = id;
    pendingCloudVoiceResumeTask = pass;
    try {
        co_await pass;
    } catch (...) {
    }
    // The fields may have been rewritten during the wait. Clearing them regardless would forget a
    // newer pass still running, and the next caller would start another beside it.
    if (pendingCloudVoiceResumeID == id) {
        pendingCloudVoiceResumeTask.reset();
        pendingCloudVoiceResumeID.reset();
    }
}

Task<void> CloudVoiceQueue::runPendingCloudVoiceResume(FlowGuard<CloudVoiceQueue> guard) {
    const std::shared_ptr<CloudVoiceQueue> self = guard.alive();
    if (!self) {
        co_return;
    }
    const Hold running = self->hold();
    try {
        co_await self->performPendingCloudVoiceResume();
    } catch (...) {
        // A pass reports through the status line and the logs; nothing reaches its callers.
    }
}

// Takes the job's lock in the store, off the main thread. An empty answer means either that
// another holder has the lock, in which case a retry is scheduled, or that the lock was gained but
// the store had no job to give. The caller's vector must outlive the wait.
Task<std::optional<PendingCloudVoiceJob>>
CloudVoiceQueue::claimPendingCloudVoiceJob(std::string clientRequestID, CloudVoiceOwnerScope owner,
                                           std::vector<FileLock>& claims) {
    // The id and the owner are captured by reference; they live in this coroutine's frame, which
    // stays until the blocking call has answered.
    auto claim = [store = ports_.store, &clientRequestID, &owner,
                  now = ports_.context.currentDate()] {
        return store->claim(clientRequestID, owner, now);
    };
    std::optional<PendingCloudVoiceJobClaim> claimed =
        co_await runBlocking(ports_.context.blocking, claim);
    if (!claimed) {
        // Another copy of the program (or this copy's own hand-over) is working on it; should it
        // end without finishing the job, a later pass takes it over.
        SystemLogger::shared().info(LogCategory::lifecycle,
                                    "queued cloud dictation " + clientRequestID.substr(0, 8) +
                                        " is being processed by another copy of Murla");
        // The wait of 15 seconds is only an upper limit: an earlier retry already scheduled for
        // this owner stays.
        schedulePendingCloudVoiceRetry(owner,
                                       ports_.context.currentDate() + std::chrono::seconds(15));
        co_return std::nullopt;
    }
    // The lock moves to the caller only together with a job; otherwise it stays in the local claim
    // and ends with it.
    if (claimed->job) {
        claims.push_back(std::move(claimed->lock));
    }
    co_return std::move(claimed->job);
}

// Takes the dictation loop for a request, or keeps it if this holder already has it. On false the
// holder is empty and the request must not be sent.
bool CloudVoiceQueue::holdLoopForRequest(std::optional<Uuid>& holder,
                                         DictationProcessingStage stage) {
    // The user's session is checked only when the loop must be taken anew: the holder has no id
    // yet, or the queue's id is no longer the holder's.
    if (!holder || pendingCloudVoiceForegroundOperationID != holder) {
        // The user's own dictation goes first.
        if (ports_.hasActiveDictationSession()) {
            holder.reset();
            return false;
        }
        holder = Uuid::random();
        pendingCloudVoiceForegroundOperationID = holder;
    }
    ports_.reportTakeProgress(std::nullopt, {.step = stage});
    return true;
}

// Empties the holder before ending the operation, so a second call does nothing. The pass relies
// on this: it gives the loop back after its steps and once more when it is destroyed.
void CloudVoiceQueue::giveLoopBack(std::optional<Uuid>& holder) {
    if (holder) {
        finishPendingCloudVoiceForegroundOperation(*std::exchange(holder, std::nullopt));
    }
}

// One recovery pass over the current owner's stored jobs. The pass holds the loop state only while
// a request of its own is on its way, so that between its requests, its jobs and its retries the
// user's next press works; it keeps the claims of the jobs it took until it ends.
class CloudVoiceResumePass {
public:
    CloudVoiceResumePass(CloudVoiceQueue& queue, CloudVoiceOwnerScope owner)
        : queue_(queue), ports_(queue.ports_), release_{queue, foreground_},
          owner_(std::move(owner)) {}
    // A copy's release member would still refer to the foreground id of the original.
    CloudVoiceResumePass(const CloudVoiceResumePass&) = delete;
    CloudVoiceResumePass& operator=(const CloudVoiceResumePass&) = delete;

    Task<void> run();

private:
    // Every way out of the pass gives the loop state back.
    struct ForegroundRelease {
        CloudVoiceQueue& queue;
        std::optional<Uuid>& id;
        ~ForegroundRelease() { queue.giveLoopBack(id); }
    };

    // Goes through the queue's one schedule, so 2 seconds replaces a pending retry 5 seconds away,
    // but not the reverse.
    void retryIn(int seconds) {
        queue_.schedulePendingCloudVoiceRetry(owner_, ports_.context.currentDate() +
                                                          std::chrono::seconds(seconds));
    }
    // Asked again after waits, because the account can change during any of them. It has meaning
    // only once run has read the generation.
    bool guardHolds() const { return queue_.cloudVoiceSubmissionGuardHolds(generation_, owner_); }
    void recordResumeUsage(std::string kind, bool contentLeftDevice,
                           std::optional<std::string> errorClass) {
        ports_.context.recordUsage(resumeUsage(ports_.context.currentDate(), std::move(kind),
                                               contentLeftDevice, std::move(errorClass)));
    }
    // The previous owner's work goes, but not this pass: it serves the new owner's jobs.
    void takeOverFromPreviousOwner();
    // The owner's stored jobs; none when the registry could not be read (said and, for a missing
    // key, retried).
    Task<std::optional<std::vector<PendingCloudVoiceJob>>> loadJobs();
    // One listed job; false ends the pass.
    Task<bool> workOn(const PendingCloudVoiceJob& listed);
    // What the planner chose for the claimed job; false ends the pass. Throws what a step threw.
    Task<bool> perform(const PendingCloudVoiceJob& job, const PendingCloudVoiceRecovery& action);
    // A job never sent: created (and its take uploaded), then polled as stored now.
    Task<bool> createAndPoll(const PendingCloudVoiceJob& job);
    Task<bool> poll(const PendingCloudVoiceJob& job);
    void reportFailure(const PendingCloudVoiceRecovery& action, const std::exception_ptr& failure);

    CloudVoiceQueue& queue_;
    const CloudVoiceQueue::Ports& ports_;
    // Declared before the release member, which refers to it. Members are destroyed in reverse
    // order, so the id still exists when the release runs.
    std::optional<Uuid> foreground_;
    ForegroundRelease release_;
    const CloudVoiceOwnerScope owner_;
    // Read once in run and then left alone; a fresh value at each check would hide a change of
    // account during the pass.
    std::uint64_t generation_ = 0;
    // Kept until the pass ends: the jobs it worked on are left to it by every other copy.
    std::vector<FileLock> claims_;
};

// Does nothing when no owner was active or the owner is the same. The steps are taken singly
// because the queue's general cancellation also stops the recovery pass, which would be this one.
// The purge is started but not awaited.
void CloudVoiceResumePass::takeOverFromPreviousOwner() {
    const std::optional<CloudVoiceOwnerScope>& active = queue_.activePendingCloudVoiceOwnerScope;
    if (!active || active->id() == owner_.id()) {
        return;
    }
    // A copy, because the reference above follows the queue's own field, which may change while
    // the steps below run.
    const CloudVoiceOwnerScope previous = *active;
    if (queue_.pendingCloudVoiceRetryTask && queue_.pendingCloudVoiceRetryTask->valid()) {
        queue_.pendingCloudVoiceRetryTask->cancel();
    }
    queue_.pendingCloudVoiceRetryTask.reset();
    queue_.scheduledPendingCloudVoiceRetryAt.reset();
    queue_.scheduledPendingCloudVoiceRetryScope.reset();
    if (queue_.pendingCloudVoiceForegroundOperationID) {
        queue_.finishPendingCloudVoiceForegroundOperation(
            *queue_.pendingCloudVoiceForegroundOperationID);
    }
    (void)queue_.purgePendingCloudVoiceScope(previous);
}

// An empty list means that the owner has no stored jobs; no list at all means that the registry
// could not be read.
Task<std::optional<std::vector<PendingCloudVoiceJob>>> CloudVoiceResumePass::loadJobs() {
    std::vector<PendingCloudVoiceJob> jobs;
    std::exception_ptr loadFailure;
    try {
        jobs = co_await queue_.loadPendingCloudVoiceJobs(owner_);
    } catch (...) {
        loadFailure = std::current_exception();
    }
    if (!loadFailure) {
        co_return jobs;
    }
    ports_.context.recordLocalProcessing("cloud_voice.resume.registry_error",
                                         describeException(loadFailure, "Unknown error."));
    // Only a key problem is tried again, after 5 seconds; any other failure to read ends the pass
    // without a retry from here.
    if (isMissingKey(loadFailure)) {
        retryIn(5);
    }
    co_return std::nullopt;
}

Task<void> CloudVoiceResumePass::run() {
    // The user is dictating, so nothing is touched yet, not even the previous owner's work.
    if (ports_.hasActiveDictationSession()) {
        retryIn(2);
        co_return;
    }
    // Must come before the new owner is stored, since it learns the previous one from that field.
    takeOverFromPreviousOwner();
    queue_.activePendingCloudVoiceOwnerScope = owner_;
    // Read before the first wait of the pass, so a change of account while the jobs load is
    // already noticed.
    generation_ = queue_.authGeneration();

    const std::optional<std::vector<PendingCloudVoiceJob>> jobs = co_await loadJobs();
    if (!jobs) {
        co_return;
    }
    for (const PendingCloudVoiceJob& listed : *jobs) {
        if (!co_await workOn(listed)) {
            co_return;
        }
    }
}

// Answers true to go on with the next job, even if this one failed or was skipped, and false when
// the whole pass must stop. A fault in one job thus does not hold up those behind it.
Task<bool> CloudVoiceResumePass::workOn(const PendingCloudVoiceJob& listed) {
    if (!guardHolds()) {
        co_return false;
    }
    if (ports_.hasActiveDictationSession()) {
        retryIn(2);
        co_return false;
    }
    // Not due yet: the retry is set for its time and the pass moves on. As the earliest request
    // wins, jobs due at 10:05 and 10:03 leave one retry at 10:03.
    if (listed.nextRetryAt && *listed.nextRetryAt > ports_.context.currentDate()) {
        queue_.schedulePendingCloudVoiceRetry(owner_, listed.nextRetryAt);
        co_return true;
    }
    std::optional<PendingCloudVoiceJob> claimed;
    std::exception_ptr claimFailure;
    try {
        claimed =
            co_await queue_.claimPendingCloudVoiceJob(listed.clientRequestID, owner_, claims_);
    } catch (...) {
        claimFailure = std::current_exception();
    }
    // The store failed for this job alone, so it is left for a retry in 5 seconds and the next one
    // is tried.
    if (claimFailure) {
        ports_.context.recordLocalProcessing("cloud_voice.resume.registry_error",
                                             describeException(claimFailure, "Unknown error."));
        retryIn(5);
        co_return true;
    }
    // Also answers true when the account has changed during the claim; the check at the start of
    // the next job then ends the pass.
    if (!claimed || !guardHolds()) {
        co_return true;
    }
    // From here on the claimed copy counts, not the listed one, which was read before the lock was
    // held and may be out of date.
    const PendingCloudVoiceJob& job = *claimed;
    if (job.nextRetryAt && *job.nextRetryAt > ports_.context.currentDate()) {
        // Its holder before gave it a later try.
        queue_.schedulePendingCloudVoiceRetry(owner_, job.nextRetryAt);
        co_return true;
    }
    const PendingCloudVoiceRecovery action = PendingCloudVoiceRecoveryPlanner::nextAction(job);
    // Nothing has been sent at this point, hence false for content leaving the device.
    recordResumeUsage("cloud_voice.resume.start", false, std::nullopt);

    // The failure is kept aside so that the loop is given back on success and failure alike,
    // before anything is reported.
    std::exception_ptr failure;
    bool goOn = true;
    try {
        goOn = co_await perform(job, action);
    } catch (...) {
        failure = std::current_exception();
    }
    // Between two jobs the loop is the user's.
    queue_.giveLoopBack(foreground_);
    if (!goOn) {
        co_return false;
    }
    if (!failure) {
        co_return true;
    }
    // After a change of account the failure is neither shown nor recorded, and no retry is
    // scheduled for it.
    if (!guardHolds()) {
        co_return false;
    }
    reportFailure(action, failure);
    co_return true;
}

// Describes the stored job to the polling code shared by the queue. Both callers check for a cloud
// job id first, so the empty id is not used from here.
Task<bool> CloudVoiceResumePass::poll(const PendingCloudVoiceJob& job) {
    CloudVoiceJobPoll request;
    request.jobID = job.cloudJobID ? job.cloudJobID->str() : std::string();
    request.sessionID = job.sessionID;
    // The job's creation counts as the start of processing, not the moment this pass took it up.
    request.processingStartedAt = job.createdAt;
    request.targetAppName = "original target";
    request.postProcessingMode = job.settings.postProcessingMode;
    request.pendingJob = job;
    request.resumedAfterLaunch = true;
    // The polling takes the loop for each request instead of from start to end, which leaves the
    // user's press free between two polls.
    request.holdsLoopPerRequest = true;
    request.authGeneration = generation_;
    return queue_.pollAndApplyCloudVoiceJob(std::move(request));
}

Task<bool> CloudVoiceResumePass::perform(const PendingCloudVoiceJob& job,
                                         const PendingCloudVoiceRecovery& action) {
    if (std::holds_alternative<PendingCloudVoiceRecoveryAction::DeliverCompleted>(action)) {
        // A finished job needs no request, so the loop is not taken. The stored job is not removed
        // here, and a later pass may present it again.
        queue_.presentDictationResult(dictationResult(job), true);
    } else if (std::holds_alternative<PendingCloudVoiceRecoveryAction::CannotResume>(action)) {
        // Nothing more can be done with this job, so it leaves the store and no later pass lists
        // it.
        co_await queue_.removePendingCloudVoiceJob(job.clientRequestID, owner_);
    } else if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Poll>(action)) {
        // A job to be polled that has no cloud id is passed over without an error.
        if (job.cloudJobID) {
            co_await poll(job);
        }
    } else {
        co_return co_await createAndPoll(job);
    }
    co_return true;
}

Task<bool> CloudVoiceResumePass::createAndPoll(const PendingCloudVoiceJob& job) {
    // The upload and the creation are one attempt: the loop is held across both.
    if (!queue_.holdLoopForRequest(foreground_, DictationProcessingStage::uploading)) {
        retryIn(2);
        co_return false;
    }
    // The development user counts only without a signed-in session. The id is trimmed, so " dev1 "
    // becomes "dev1" and a field of blanks gives none.
    std::optional<std::string> developmentUserID;
    if (!ports_.authSession.value()) {
        const std::string trimmed = unicode::trim(ports_.devUnsafeUserID.value());
        if (!trimmed.empty()) {
            developmentUserID = trimmed;
        }
    }
    const CloudVoiceJobCreateResponse created =
        co_await queue_.queueCloudVoiceJob(job, owner_, generation_, developmentUserID);
    // Given back before the reload and the polling, which takes the loop for itself. If the
    // creation throws, this line is skipped and workOn gives the loop back.
    queue_.giveLoopBack(foreground_);
    if (!guardHolds()) {
        co_return false;
    }
    // The store is read again because the job in hand dates from before the creation.
    const std::vector<PendingCloudVoiceJob> reloaded =
        co_await queue_.loadPendingCloudVoiceJobs(owner_);
    // The fallback when the reloaded list lacks the job: the old copy with the cloud id from the
    // response. If the list has it, the stored copy replaces this one entirely, and without a
    // cloud id there it is not polled now.
    PendingCloudVoiceJob queued = job;
    queued.cloudJobID = created.jobID;
    const auto found =
        std::find_if(reloaded.begin(), reloaded.end(), [&job](const PendingCloudVoiceJob& stored) {
            return stored.clientRequestID == job.clientRequestID;
        });
    if (found != reloaded.end()) {
        queued = *found;
    }
    if (queued.cloudJobID) {
        co_await poll(queued);
    }
    co_return true;
}

// Records the failure, then picks the message and the retry. The checks go from the special to the
// general: disabled cloud processing first, then a store error, then everything else.
void CloudVoiceResumePass::reportFailure(const PendingCloudVoiceRecovery& action,
                                         const std::exception_ptr& failure) {
    // A creation always carried the take's details; an upload only when it got under way.
    bool contentLeftDevice = false;
    if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Upload>(action)) {
        // For an upload the failure itself tells whether the request had carried content off the
        // device.
        contentLeftDevice = cloudVoiceRequestContentLeftDevice(failure);
    } else if (std::holds_alternative<PendingCloudVoiceRecoveryAction::Create>(action)) {
        contentLeftDevice = true;
    }
    const std::string errorClass = usageErrorClass(failure);
    recordResumeUsage("cloud_voice.resume.error", contentLeftDevice, errorClass);
    // No retry is scheduled or recorded in this case.
    if (isCloudAIHardDisabledError(failure)) {
        ports_.context.showStatus(
            "Cloud AI processing is disabled. The saved recording was discarded and "
            "will not retry.");
    } else if (isPendingCloudVoiceStoreError(failure)) {
        recordResumeUsage("cloud_voice.retry.scheduled", false, errorClass);
        // A store error gets its retry here, in 5 seconds.
        retryIn(5);
        ports_.context.showStatus("A saved cloud dictation remains available for recovery.");
    } else {
        // This branch only writes the ledger entry; the function itself schedules nothing for such
        // an error.
        if (isRetryableCloudVoiceError(failure)) {
            recordResumeUsage("cloud_voice.retry.scheduled", false, errorClass);
        }
        ports_.context.showStatus("A saved cloud dictation remains available for recovery.");
    }
}

// The owner is read once and stays fixed for the pass; without one there is nothing to resume. The
// pass object lives in this coroutine, so its claims and its hold on the loop end when the run
// does.
Task<void> CloudVoiceQueue::performPendingCloudVoiceResume() {
    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    if (!current) {
        co_return;
    }
    CloudVoiceResumePass pass(*this, *current);
    co_await pass.run();
}

} // namespace murla
