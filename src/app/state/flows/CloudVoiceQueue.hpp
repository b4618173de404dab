#pragma once

// The cloud dictation queue: a cloud take is staged in the encrypted pending queue before any
// byte leaves the computer, uploaded, made a cloud job and polled to its end, and every network
// step writes what it achieved back into the stored job, so a relaunch, an account change or a
// failed request resumes at the first step not yet done. The queue owns its owner, the one
// scheduled retry, the single-flight recovery pass and the purges of a departed owner's jobs.
//
// The state object owns one and hands it, in its Ports, the published properties it writes (the
// results the popover shows, the account's quota), the executors, the pending queue's store, the
// services it asks, and a function value for each call into a sibling: the session's
// authenticated request path, the dictation loop (which shows the take's progress and writes its
// record as the queue reports them) and the status line, activity log and usage ledger. Its tasks
// reach it only through its own weak pointer; a run that finishes what it started holds the queue
// and the owner of its ports.

#include "app/delivery/DictationInsertionOutcome.hpp"
#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/delivery/InsertionEnding.hpp"
#include "app/diagnostics/TelemetryEvent.hpp"
#include "app/dictation/DictationRecordingConfiguration.hpp"
#include "app/rewrite/PendingUndo.hpp"
#include "app/state/DictationLoopState.hpp"
#include "app/state/DictationResult.hpp"
#include "app/state/flows/CloudVoiceQueuePort.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "app/state/flows/TakeProgress.hpp"
#include "base/Clock.hpp"
#include "base/Published.hpp"
#include "base/Uuid.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/storage/CloudVoiceRetryPolicy.hpp"
#include "core/storage/PendingCloudVoiceJob.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "core/storage/RecordedAudioFile.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

class Workspace;
struct CloudVoiceJobCreateResponse;
struct CloudVoiceJobStatusResponse;
struct DictationSessionSettingsSnapshot;

// One poll of a cloud job, from its first status request to its result's insertion or hand-over.
struct CloudVoiceJobPoll {
    std::string jobID;
    Uuid sessionID;
    // Origin of the completion latency.
    Timestamp processingStartedAt{};
    // For activity summaries.
    std::string targetAppName;
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::pure;
    std::optional<DictationInsertionTarget> insertionTarget;
    // None: nothing durable; the run is then never stopped by an account change.
    std::optional<PendingCloudVoiceJob> pendingJob;
    // A job finished after a relaunch is never inserted on its own.
    bool resumedAfterLaunch = false;
    // Asked by the recovery: the dictation loop shows the run only while a status request is on
    // its way and is idle during the pauses between them; a dictation the user started in a
    // pause goes first (the run ends, and its job is retried later).
    bool holdsLoopPerRequest = false;
    // None: the current generation.
    std::optional<std::uint64_t> authGeneration;
};

// The raw transcript kept when the cloud clean-up failed: none in Pure or without text.
std::optional<DictationResult>
failedCloudVoiceRawTranscriptFallback(const CloudVoiceJobStatusResponse& status,
                                      DictationPostProcessingMode requestedMode);
// The result a stored job shows the user. Pure.
DictationResult dictationResult(const PendingCloudVoiceJob& job);

class CloudVoiceQueue final : public CloudVoiceQueuePort,
                              public std::enable_shared_from_this<CloudVoiceQueue> {
public:
    // One try of an authenticated request with the bearer it carries.
    using AuthenticatedAttempt = std::function<Task<void>(std::string bearer)>;
    // Writes a finished dictation's text where the dictation started, verified.
    using DictationInserter = std::function<Task<DictationInsertionOutcome>(
        DictationInsertionTarget target, std::string text)>;

    // What the queue reads and writes of the state object, and the calls it makes into its
    // siblings.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        // The encrypted pending queue.
        const std::shared_ptr<PendingCloudVoiceJobStore>& store;
        Published<std::optional<DictationResult>>& lastDictationResult;
        Published<std::vector<DictationResult>>& pendingDictationResults;
        // Cleared when a cloud result is about to be applied.
        Published<std::optional<PendingUndo>>& pendingUndo;
        // The activity log, into which a new job is entered.
        Published<std::vector<TelemetryEvent>>& telemetryEvents;
        // The account's session document, whose cloud voice quota a new job updates.
        Published<std::optional<CloudSessionResponse>>& sessionDocument;
        // The record of the last take; the poll reports on it only while it is its take's.
        const Published<std::optional<VoiceSessionMetadata>>& lastVoiceSession;
        // The owner of the queue: the held session, else the development user.
        const Published<std::optional<CloudAuthSession>>& authSession;
        const Published<std::string>& devUnsafeUserID;
        const Published<std::string>& apiBaseURL;
        // Asked, off the main thread, which application is in front when a result is held.
        Workspace& workspace;
        // A draw in [0, 1] for the retry back-off.
        std::function<double()> retryJitter;
        // The pause before a failed step is tried again, and the one between two status requests.
        std::function<Task<void>(std::uint64_t nanoseconds)> retrySleep;
        std::function<Task<void>(std::uint64_t nanoseconds)> pollSleep;
        // The inserter installed now; empty while there is none (the text then waits for Paste).
        std::function<DictationInserter()> dictationInserter;
        // The session's sign-in generation, which every step of the route compares.
        std::function<std::uint64_t()> authGeneration;
        // Runs `attempt` on the session's authenticated request path (the refresh when due, one
        // retry after a challenge); the attempt's errors and the path's pass.
        std::function<Task<void>(AuthenticatedAttempt attempt)> authenticatedRequest;
        // The dictation loop, the one writer of its state and of the take's record: what the
        // hand-over, the poll and the recovery pass report (the step the loop shows, its release,
        // the record of take `sessionID`; the recovery's hold of the loop names no take), the
        // take's file, and whether a dictation is under way.
        std::function<void(const std::optional<Uuid>& sessionID, const TakeProgress& progress)>
            reportTakeProgress;
        std::function<void(const std::filesystem::path& path)> removeRecordingFile;
        std::function<bool()> hasActiveDictationSession;
    };

    static std::shared_ptr<CloudVoiceQueue> make(Ports ports);
    CloudVoiceQueue(const CloudVoiceQueue&) = delete;
    CloudVoiceQueue& operator=(const CloudVoiceQueue&) = delete;

    static constexpr std::int64_t kPendingCloudVoiceJobLifetimeSeconds = 86'400;
    static constexpr std::int64_t kCloudVoicePollLimit = 60;

    // ---- Owner ----------------------------------------------------------------------------------

    // The signed-in account's owner, else the development user's, else none.
    std::optional<CloudVoiceOwnerScope> currentCloudVoiceOwnerScope() const override;
    // The frozen owner of a dictation while it is still the current one; otherwise throws
    // MurlaAppError ("The cloud account changed during dictation. …").
    CloudVoiceOwnerScope
    requiredCloudVoiceOwnerScope(const DictationSessionSettingsSnapshot& settings) const;
    // Stops the recovery pass and the scheduled retry of pending cloud dictations.
    void cancelPendingCloudVoiceOperations() override;
    // Drops the owner's results at once and deletes its queue off the main thread; the handle
    // answers false when the queue could not be deleted. A flow whose next step needs the queue
    // gone awaits it.
    TaskHandle<bool> purgePendingCloudVoiceScope(const CloudVoiceOwnerScope& scope) override;
    // Returns once every purge asked for so far has ended.
    Task<void> awaitPendingCloudVoicePurges();
    // Moves the active owner; a change of owner cancels and purges the previous owner's work.
    void
    reconcilePendingCloudVoiceOwnerScope(const std::optional<CloudVoiceOwnerScope>& scope) override;
    // Ends the recovery's hold on the loop state when `id` is the current foreground operation.
    void finishPendingCloudVoiceForegroundOperation(const Uuid& id);
    bool sendsEarlierDictation() const override {
        return pendingCloudVoiceForegroundOperationID.has_value();
    }
    // The owner the queue serves now, as the last pass or reconciliation left it.
    const std::optional<CloudVoiceOwnerScope>& activeOwnerScope() const {
        return activePendingCloudVoiceOwnerScope;
    }
    void setActiveOwnerScope(std::optional<CloudVoiceOwnerScope> scope) override {
        activePendingCloudVoiceOwnerScope = std::move(scope);
    }
    // The session's sign-in generation, which every step of the route compares.
    std::uint64_t authGeneration() const { return ports_.authGeneration(); }
    // The sign-in the queue's tasks were started under (the generation alone: the owner is
    // compared on its own).
    AccountMark accountMark() const {
        return AccountMark{.authGeneration = authGeneration(), .sessionGeneration = std::nullopt};
    }

    // ---- Staging, upload and job creation -------------------------------------------------------

    // A stopped take carried through the cloud route: staged, uploaded, made a job and polled,
    // the loop back to idle at the end and the take's file removed unless `retained`. Every
    // failure ends in a status; never throws.
    Task<void> handOverCloudDictation(RecordedAudioFile take,
                                      DictationRecordingConfiguration configuration,
                                      bool retained) override;
    // Stages the take (a copy; the recording stays where it is) for the dictation's frozen
    // owner. With `claim`, the job is claimed before it is written and the claim handed to the
    // caller, so that no other copy of the program picks it up meanwhile. Throws the owner error
    // ("The cloud account changed during dictation. …"), CancellationError when the guard
    // fails, or the store's error.
    Task<PendingCloudVoiceJob>
    preparePendingCloudVoiceJob(RecordedAudioFile recording,
                                DictationRecordingConfiguration configuration,
                                std::optional<FileLock>* claim = nullptr);
    // Uploads the staged audio unless an object key is stored, creates the cloud job unless a job
    // id is stored, writes the job after each step and deletes the staged audio once the job
    // exists. Does not poll. A retryable failure is counted, given its next retry time and a
    // scheduled retry before it is thrown; "cloud_ai_safe_disabled" removes the job and its
    // audio. Throws MurlaAppError::invalidAPIURL when the job's API is unusable or not the
    // current one (nothing is sent, nothing stored).
    Task<CloudVoiceJobCreateResponse>
    queueCloudVoiceJob(PendingCloudVoiceJob job, CloudVoiceOwnerScope ownerScope,
                       std::uint64_t authGeneration, std::optional<std::string> developmentUserID);
    // Whether a stored job may be sent to its API now: a URL that keeps content off the network
    // in the clear, with the origin of the current API base URL (the session's token is meant
    // for that API only).
    bool isCloudVoiceJobAPIUsable(const std::string& jobAPIBaseURL) const;
    // The cloud route's check after every wait: not cancelled, the same sign-in generation and
    // the same current owner.
    bool cloudVoiceSubmissionGuardHolds(std::uint64_t authGeneration,
                                        const CloudVoiceOwnerScope& ownerScope) const;

    // ---- Polling and result application ---------------------------------------------------------

    // Asks for the job's status once a second, up to 60 times; stores a finished result in the
    // job before it inserts it where the dictation started or leaves it for Paste and Copy.
    // Time-outs and temporary failures leave the job with a next retry time and a scheduled
    // retry. Reports through the status line, the activity log, the usage ledger and the voice
    // session record. Always true; never throws.
    Task<bool> pollAndApplyCloudVoiceJob(CloudVoiceJobPoll poll);

    // ---- Pending results, retry and recovery ----------------------------------------------------

    // Shows the result; a durable one also enters pendingDictationResults at the front (one per
    // job id).
    void presentDictationResult(const DictationResult& result, bool durable);
    // Republishes the cloud session with the remaining cloud voice seconds (at least 0).
    void updateCloudVoiceQuotaRemaining(std::int64_t seconds);
    // The jittered back-off of `attempts` made so far, raised to the server's Retry-After and
    // held at the policy's longest delay.
    std::uint64_t cloudVoiceRetryDelayNanoseconds(const std::exception_ptr& error,
                                                  std::int64_t attempts);
    // One automatic retry at a time, for the current owner only; the earliest time wins. None:
    // one second from now.
    void schedulePendingCloudVoiceRetry(const CloudVoiceOwnerScope& ownerScope,
                                        std::optional<Timestamp> at);
    // One recovery pass over the current owner's stored jobs: delivers stored results, discards
    // what cannot resume, and takes at most one job to the network. Callers that arrive while a
    // pass runs wait for that pass. Never throws.
    Task<void> resumePendingCloudVoiceJobs();

    // Pending-queue calls on the blocking executor.
    Task<void> upsertPendingCloudVoiceJob(PendingCloudVoiceJob job, CloudVoiceOwnerScope owner);
    Task<void> removePendingCloudVoiceJob(std::string clientRequestID, CloudVoiceOwnerScope owner);
    Task<std::vector<PendingCloudVoiceJob>> loadPendingCloudVoiceJobs(CloudVoiceOwnerScope owner);

private:
    explicit CloudVoiceQueue(Ports ports);

    // What a run that finishes what it started holds: the queue and the owner of its ports.
    struct Hold {
        std::shared_ptr<CloudVoiceQueue> queue;
        std::shared_ptr<const void> owner;
    };
    Hold hold() { return Hold{shared_from_this(), ports_.context.retainOwner()}; }

    // A request on the session's authenticated path; `operation`: bearer -> Task<R>.
    template <class Operation>
    auto authenticatedRequest(Operation operation) -> decltype(operation(std::string())) {
        using Result = typename decltype(operation(std::string()))::value_type;
        std::optional<Result> result;
        AuthenticatedAttempt attempt = [&result, &operation](std::string bearer) {
            return storeRequestResult(result, operation(std::move(bearer)));
        };
        co_await ports_.authenticatedRequest(std::move(attempt));
        co_return std::move(*result);
    }
    template <class Result>
    static Task<void> storeRequestResult(std::optional<Result>& slot, Task<Result> call) {
        slot.emplace(co_await std::move(call));
    }

    // The network steps of queueCloudVoiceJob: the upload unless an object key is stored, then
    // the job's creation, each written into `job` and stored. Throws CancellationError when the
    // guard fails after a request.
    Task<CloudVoiceJobCreateResponse>
    sendCloudVoiceJob(PendingCloudVoiceJob& job, const CloudVoiceOwnerScope& ownerScope,
                      std::uint64_t authGeneration,
                      const std::optional<std::string>& developmentUserID,
                      const MurlaAPIClient& client);
    // What a failed send leaves behind before its error is thrown on: a job the account refused
    // removed, a retryable one counted, given its next retry time, stored and scheduled.
    Task<void> recordCloudVoiceJobFailure(PendingCloudVoiceJob& job,
                                          const CloudVoiceOwnerScope& ownerScope,
                                          std::exception_ptr failure);
    // The staged audio of a created job removed; a failure is only logged.
    Task<void> removeSentCloudVoiceAudio(PendingCloudVoiceJob& job,
                                         const CloudVoiceOwnerScope& ownerScope);
    // Claims a listed job for the pass (its lock joins `claims`): the job as stored now, or
    // nothing when it is gone or another holder works on it (a later retry is then scheduled).
    Task<std::optional<PendingCloudVoiceJob>>
    claimPendingCloudVoiceJob(std::string clientRequestID, CloudVoiceOwnerScope owner,
                              std::vector<FileLock>& claims);
    // The recovery holds the loop state for one request, shown as `stage`: `holder` keeps the
    // hold's id until giveLoopBack. A new hold is refused (false) while a dictation is under way.
    bool holdLoopForRequest(std::optional<Uuid>& holder, DictationProcessingStage stage);
    void giveLoopBack(std::optional<Uuid>& holder);
    // One recovery pass; only resumePendingCloudVoiceJobs starts it.
    Task<void> performPendingCloudVoiceResume();
    static Task<void> runPendingCloudVoiceResume(FlowGuard<CloudVoiceQueue> guard);
    // The guard's mark is the generation the retry was scheduled under.
    static Task<void> runPendingCloudVoiceRetry(FlowGuard<CloudVoiceQueue> guard,
                                                std::uint64_t delayNanoseconds,
                                                CloudVoiceOwnerScope ownerScope, Timestamp target);

    Ports ports_;

    // Recovery and retry of pending cloud dictations; released, not cancelled, with the queue.
    std::optional<TaskHandle<void>> pendingCloudVoiceResumeTask;
    std::optional<TaskHandle<void>> pendingCloudVoiceRetryTask;
    std::optional<Uuid> pendingCloudVoiceResumeID;
    std::optional<Uuid> pendingCloudVoiceForegroundOperationID;
    std::optional<Timestamp> scheduledPendingCloudVoiceRetryAt;
    std::optional<CloudVoiceOwnerScope> scheduledPendingCloudVoiceRetryScope;
    std::optional<CloudVoiceOwnerScope> activePendingCloudVoiceOwnerScope;
    CloudVoiceRetryPolicy cloudVoiceRetryPolicy = CloudVoiceRetryPolicy::standard();
    // The purge of a departed owner's queue still under way, if any.
    std::optional<TaskHandle<bool>> pendingCloudVoicePurge_;

    // The three long flows, each a run object of its own file, its steps named.
    friend class CloudDictationHandover;
    friend class CloudVoiceJobPollRun;
    friend class CloudVoiceResumePass;
    // Tests arrange and read the queue's internals through the state object's one accessor.
    friend struct MurlaAppStateTestAccess;
};

} // namespace murla
