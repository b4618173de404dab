// The second half of the cloud route of a dictation: the job's status is asked once a second
// until the service has text, the finished result is stored in the pending job before anything
// else happens to it, and then it is inserted where the dictation started or left in the popover
// for Paste and Copy. A failed clean-up that still has a transcript keeps the transcript. A
// time-out or a temporary failure leaves the job with a next retry time, so its result still
// arrives later, after a relaunch too.

#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"

#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateHelpers.hpp"
#include "base/ExceptionText.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace murla {

namespace {

// In nanoseconds, the unit the sleep functions take.
constexpr std::uint64_t kOneSecond = 1'000'000'000;
constexpr std::size_t kJobErrorMessageLimit = 200;

std::optional<std::string> textOf(const std::optional<Text>& text) {
    return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

// The mode the server reports wins over the one requested, which stands in only when the answer
// names none.
DictationPostProcessingMode effectiveMode(const CloudVoiceJobStatusResponse& status,
                                          DictationPostProcessingMode requested) {
    return status.postProcessingMode.value_or(requested);
}

void copyAttributions(const CloudVoiceJobStatusResponse& status, DictationResult& result) {
    if (status.transcription) {
        result.transcriptionProvider = textOf(status.transcription->provider);
        result.transcriptionModel = textOf(status.transcription->model);
        result.detectedLanguageCode = textOf(status.transcription->detectedLanguage);
    }
    if (status.postProcessing) {
        result.postProcessingProvider = textOf(status.postProcessing->provider);
        result.postProcessingModel = textOf(status.postProcessing->model);
    }
}

std::optional<Text> textIfAny(const std::optional<std::string>& text) {
    return text ? std::optional<Text>(Text(*text)) : std::nullopt;
}

// Leaves out the job id, the owner and the client request id: dictationResult takes those from the
// pending job itself. A result field added to one of the two functions must be added to the other,
// or it is lost once the result has been stored.
PendingCloudVoiceResultSnapshot snapshotOf(const DictationResult& result) {
    PendingCloudVoiceResultSnapshot snapshot;
    snapshot.transcript = textIfAny(result.transcript);
    snapshot.polishedText = textIfAny(result.polishedText);
    snapshot.resultText = textIfAny(result.resultText);
    snapshot.postProcessingMode = result.postProcessingMode;
    snapshot.provider = textIfAny(result.provider);
    snapshot.model = textIfAny(result.model);
    snapshot.transcriptionProvider = textIfAny(result.transcriptionProvider);
    snapshot.transcriptionModel = textIfAny(result.transcriptionModel);
    snapshot.detectedLanguageCode = textIfAny(result.detectedLanguageCode);
    snapshot.postProcessingProvider = textIfAny(result.postProcessingProvider);
    snapshot.postProcessingModel = textIfAny(result.postProcessingModel);
    return snapshot;
}

// The server's words about a failed job reach the status line: no control characters, at most
// 200 characters.
std::string jobFailureMessage(const CloudVoiceJobStatusResponse& status) {
    std::string cleaned;
    if (status.error && status.error->message) {
        const std::string& message = status.error->message->str();
        for (std::size_t index = 0; index < message.size();) {
            const std::size_t start = index;
            const char32_t scalar = unicode::nextScalar(message, index);
            // Drops the controls below the space, DELETE and the range up to 0x9F. A line break
            // goes without a replacement, so "a", newline, "b" becomes "ab".
            const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
            if (!control) {
                cleaned.append(message, start, index - start);
            }
        }
        cleaned = unicode::graphemePrefix(unicode::trim(cleaned), kJobErrorMessageLimit);
        // Trimmed again because the cut can fall just behind a space.
        cleaned = unicode::trim(cleaned);
    }
    return cleaned.empty() ? std::string("Voice job failed.") : cleaned;
}

using state_flow::millisecondsBetween;

Timestamp after(Timestamp start, std::uint64_t nanoseconds) {
    return start +
           std::chrono::duration_cast<Timestamp::duration>(std::chrono::nanoseconds(nanoseconds));
}

UsageLedgerEvent cloudUsage(Timestamp date, std::string kind) {
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = date;
    event.kind = std::move(kind);
    event.mode = ProcessingMode::cloud;
    event.contentLeftDevice = false;
    return event;
}

} // namespace

// Gives the raw text of a failed job, or none when the mode is pure or no text came. The
// transcript is tried before the result text, and one of only blanks is passed over. Both
// keepFailedFallback and endFailed call it with the same answer and mode, so they agree on whether
// a text was kept.
std::optional<DictationResult>
failedCloudVoiceRawTranscriptFallback(const CloudVoiceJobStatusResponse& status,
                                      DictationPostProcessingMode requestedMode) {
    const DictationPostProcessingMode mode = effectiveMode(status, requestedMode);
    if (mode == DictationPostProcessingMode::pure) {
        return std::nullopt;
    }
    std::string kept;
    for (const std::optional<Text>* candidate : {&status.transcript, &status.resultText}) {
        if (*candidate) {
            kept = unicode::trim((*candidate)->str());
            if (!kept.empty()) {
                break;
            }
        }
    }
    if (kept.empty()) {
        return std::nullopt;
    }
    DictationResult fallback;
    fallback.jobID = status.jobID.str();
    fallback.transcript = kept;
    fallback.postProcessingMode = mode;
    fallback.processingRoute = ProcessingMode::cloud;
    fallback.provider = textOf(status.provider);
    fallback.model = textOf(status.model);
    copyAttributions(status, fallback);
    return fallback;
}

// Rebuilds a result from the stored job. Before the service has assigned a job id, the client
// request id stands in for it. The mode comes from the job's settings until a stored result brings
// its own, which may differ if the server reported another.
DictationResult dictationResult(const PendingCloudVoiceJob& job) {
    DictationResult result;
    result.jobID = job.cloudJobID && !job.cloudJobID->str().empty() ? job.cloudJobID->str()
                                                                    : job.clientRequestID;
    result.postProcessingMode = job.settings.postProcessingMode;
    if (const auto& stored = job.completedResult) {
        result.transcript = textOf(stored->transcript);
        result.polishedText = textOf(stored->polishedText);
        result.resultText = textOf(stored->resultText);
        result.postProcessingMode = stored->postProcessingMode;
        result.provider = textOf(stored->provider);
        result.model = textOf(stored->model);
        result.transcriptionProvider = textOf(stored->transcriptionProvider);
        result.transcriptionModel = textOf(stored->transcriptionModel);
        result.detectedLanguageCode = textOf(stored->detectedLanguageCode);
        result.postProcessingProvider = textOf(stored->postProcessingProvider);
        result.postProcessingModel = textOf(stored->postProcessingModel);
    }
    result.processingRoute = ProcessingMode::cloud;
    result.ownerScopeID = job.ownerScopeID;
    result.pendingClientRequestID = job.clientRequestID;
    return result;
}

// One run of the poll, from the first status request to the result's insertion or hand-over.
// Its steps share the run's own values; each re-checks the run's guard after it waited.
class CloudVoiceJobPollRun {
public:
    // The members are initialised in the order of their declaration, and poll_ must stay ahead of
    // those that read it, since the parameter has been moved from by then. A stored job brings its
    // own owner, while a run without one takes the current owner.
    CloudVoiceJobPollRun(CloudVoiceQueue& queue, CloudVoiceJobPoll poll)
        : queue_(queue), ports_(queue.ports_), poll_(std::move(poll)), jobID_(poll_.jobID),
          owner_(poll_.pendingJob ? std::optional<CloudVoiceOwnerScope>(
                                        CloudVoiceOwnerScope(poll_.pendingJob->ownerScopeID))
                                  : queue.currentCloudVoiceOwnerScope()),
          generation_(poll_.authGeneration.value_or(queue.authGeneration())),
          working_(poll_.pendingJob) {}
    // The run may hold the loop state and gives it back when destroyed, so there must be only one
    // object for each hold.
    CloudVoiceJobPollRun(const CloudVoiceJobPollRun&) = delete;
    CloudVoiceJobPollRun& operator=(const CloudVoiceJobPollRun&) = delete;
    // Covers every early return and every exception, so no way out of the run leaves the loop
    // held.
    ~CloudVoiceJobPollRun() { queue_.giveLoopBack(loopHold_); }

    Task<void> run();

private:
    // What one status answer leaves the loop to do; `ended`: the run has said its last word.
    enum class Next { wait, completed, failed, ended };

    // Only the record of this dictation changes; a newer take's record is left alone.
    void markSession(VoiceSessionStatus status, const CloudVoiceJobStatusResponse* answer);
    // A run without a stored job is never stopped by an account change.
    bool guardHolds() const {
        return !working_ || (owner_ && queue_.cloudVoiceSubmissionGuardHolds(generation_, *owner_));
    }
    void recordUsage(UsageLedgerEvent event) {
        ports_.context.recordUsage(UsageLedgerEvent::make(std::move(event)));
    }
    UsageLedgerEvent usage(std::string kind) const {
        return cloudUsage(ports_.context.currentDate(), std::move(kind));
    }
    // Removes the stored job; a failure is left for a later pass to find.
    Task<void> removeJobQuietly();
    // A run of the recovery holds the loop state for each status request and gives it back for
    // each pause. False: a dictation the user started meanwhile goes first, and the job is asked
    // about again by a retry.
    bool holdLoopForRequest();

    // One status request; the answer is stored and shown. Throws what the request or the store
    // threw.
    Task<Next> askOnce(const MurlaAPIClient& client);
    // A finished answer's result made durable (or shown, without a stored job).
    Task<Next> keepCompleted();
    Task<void> keepFailedFallback();
    // After a failed request or store call: whether polling goes on, after the back-off.
    Task<bool> continueAfter(std::exception_ptr failure);
    // A failed job: its raw transcript where one is kept, its error otherwise.
    Task<void> endFailed();
    Task<void> endTimedOut();
    // The kept text goes where the dictation started, or waits in the popover.
    Task<void> deliver();
    Task<void> holdForPaste(const std::string& deferral);
    Task<void> insert(const std::string& displayText);
    void recordDeferral(const std::string& reason);

    CloudVoiceQueue& queue_;
    const CloudVoiceQueue::Ports& ports_;
    CloudVoiceJobPoll poll_;
    const std::string jobID_;
    // Set whenever working_ is, as both come from the same pending job. The steps rely on this
    // when they test working_ alone and then dereference the owner.
    const std::optional<CloudVoiceOwnerScope> owner_;
    const std::uint64_t generation_;
    // The run's own copy of the stored job. Steps change it first and then write it to the store,
    // while poll_.pendingJob stays as it arrived.
    std::optional<PendingCloudVoiceJob> working_;
    // Counts from zero and moves on after failed requests as well as after unfinished answers.
    std::int64_t pollCounter_ = 0;
    // The answer that ended the job, completed or failed. The closing steps read the provider, the
    // usage and the error from it.
    std::optional<CloudVoiceJobStatusResponse> finished_;
    // Of the delivery.
    std::optional<std::string> latencyBucket_;
    std::string summaryTail_;
    std::string resultJobID_;
    // The recovery's hold on the loop state while a request of this run is on its way, and the
    // stage the last answer showed.
    std::optional<Uuid> loopHold_;
    DictationProcessingStage stage_ = DictationProcessingStage::transcribing;
};

bool CloudVoiceJobPollRun::holdLoopForRequest() {
    // Runs that do not hold the loop for each request pass straight through. The stage goes along
    // so that the loop can show again what the last answer said.
    if (!poll_.holdsLoopPerRequest || queue_.holdLoopForRequest(loopHold_, stage_)) {
        return true;
    }
    if (owner_) {
        queue_.schedulePendingCloudVoiceRetry(*owner_, ports_.context.currentDate() +
                                                           std::chrono::seconds(2));
    }
    return false;
}

void CloudVoiceJobPollRun::markSession(VoiceSessionStatus status,
                                       const CloudVoiceJobStatusResponse* answer) {
    const auto& record = ports_.lastVoiceSession.value();
    if (!record || record->sessionID != poll_.sessionID) {
        return;
    }
    TakeProgress progress{.status = status};
    // Without an answer the engine is left out of the report.
    if (answer) {
        progress.engine = TakeProgress::Engine{textOf(answer->provider), textOf(answer->model)};
    }
    ports_.reportTakeProgress(poll_.sessionID, progress);
}

// Callers must have tested working_ first, since the job and its owner are dereferenced here.
Task<void> CloudVoiceJobPollRun::removeJobQuietly() {
    std::exception_ptr ignored;
    try {
        co_await queue_.removePendingCloudVoiceJob(working_->clientRequestID, *owner_);
    } catch (...) {
        ignored = std::current_exception();
    }
}

// Asks until an answer ends the job, the limit is reached or a step says stop. A completed job
// goes on to deliver and a failed one to endFailed. When the sign-in has changed, the run returns
// without touching the status line, which by then belongs to the new account.
Task<void> CloudVoiceJobPollRun::run() {
    // A stored job is asked about at the address it was sent to, even if the setting has changed
    // since.
    const std::string baseURL =
        poll_.pendingJob ? poll_.pendingJob->apiBaseURL : ports_.apiBaseURL.value();
    if (!queue_.isCloudVoiceJobAPIUsable(baseURL)) {
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        ports_.context.showStatus("Voice job was queued, but the API URL is invalid.");
        co_return;
    }
    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    recordUsage(usage("cloud_voice.job.poll"));
    if (!guardHolds()) {
        co_return;
    }

    for (;;) {
        if (!holdLoopForRequest()) {
            co_return;
        }
        Next next = Next::wait;
        // Kept for after the handler, because a coroutine cannot await inside a catch block and
        // the failure's treatment has to wait.
        std::exception_ptr failure;
        try {
            next = co_await askOnce(client);
        } catch (...) {
            failure = std::current_exception();
        }
        if (next == Next::ended) {
            co_return;
        }
        if (failure) {
            // False means the run is over: the step has reported what there was to report and
            // scheduled a retry where one is due.
            if (!co_await continueAfter(failure)) {
                co_return;
            }
            next = Next::wait;
        }

        if (next == Next::wait) {
            // With a limit of 3 the counter reads 0, 1 and 2 after the three tries, and the third
            // breaks out here instead of asking a fourth time.
            if (pollCounter_ == CloudVoiceQueue::kCloudVoicePollLimit - 1) {
                break; // the time-out below
            }
            ++pollCounter_;
            // The pause or the back-off may have outlasted the sign-in, so this is checked before
            // another request goes out.
            if (working_ && !guardHolds()) {
                co_return;
            }
            continue;
        }
        if (next == Next::failed) {
            co_await endFailed();
            co_return;
        }
        // Completed, and the result is stored (durable) or shown.
        break;
    }

    if (!finished_) {
        co_await endTimedOut();
        co_return;
    }
    co_await deliver();
}

// Makes one request and carries its answer through: the stored job is updated first, then the
// progress is shown, and then the step either pauses or keeps the final text. Anything thrown on
// the way, by the request or by the store, reaches run and is judged by continueAfter.
Task<CloudVoiceJobPollRun::Next> CloudVoiceJobPollRun::askOnce(const MurlaAPIClient& client) {
    auto ask = [&client, this](std::string bearer) {
        return client.voiceJobStatus(jobID_, std::move(bearer));
    };
    CloudVoiceJobStatusResponse status = co_await queue_.authenticatedRequest(ask);
    if (working_) {
        // The account may have changed during the request. The answer is then dropped before
        // anything of it is stored or shown.
        if (!guardHolds()) {
            co_return Next::ended;
        }
        working_->cloudJobID = Text(jobID_);
        working_->stage = PendingCloudVoiceJobStage::polling;
        // An answer ends a row of failures: after three failed requests the count goes from 3 back
        // to 0, and the next failure starts with the shortest step of the back-off again.
        working_->pollAttempts = 0;
        working_->nextRetryAt.reset();
        co_await queue_.upsertPendingCloudVoiceJob(*working_, *owner_);
    }
    const bool polishing = status.status.str() == "polishing";
    // Shows the raw transcript while the text is still being polished. The stored job gets no
    // result from it, so after a relaunch the job is polled again rather than taken for finished.
    if (polishing && status.transcript && !status.transcript->str().empty()) {
        DictationResult interim;
        interim.jobID = status.jobID.str();
        interim.transcript = status.transcript->str();
        interim.postProcessingMode = effectiveMode(status, poll_.postProcessingMode);
        interim.processingRoute = ProcessingMode::cloud;
        interim.provider = textOf(status.provider);
        interim.model = textOf(status.model);
        ports_.lastDictationResult.set(interim);
    }
    stage_ =
        polishing ? DictationProcessingStage::polishing : DictationProcessingStage::transcribing;
    ports_.reportTakeProgress(poll_.sessionID, {.step = stage_});
    const std::string& answer = status.status.str();
    // Any other status, including one this code does not know, counts as still running and is
    // asked about again until the limit.
    if (answer != "completed" && answer != "failed") {
        // Given back before the pause, so that the user can start a dictation between two
        // requests.
        queue_.giveLoopBack(loopHold_);
        // Copied into this coroutine's frame, so the function lives as long as the wait on it.
        const auto sleep = ports_.pollSleep;
        co_await sleep(kOneSecond);
        co_return Next::wait;
    }
    // Decided before the move below, because the answer text is a reference into the status that
    // is moved away.
    const bool completed = answer == "completed";
    finished_ = std::move(status);
    if (completed) {
        co_return co_await keepCompleted();
    }
    // Stored before the failure is reported, so that the text is already kept when the status line
    // says so.
    co_await keepFailedFallback();
    co_return Next::failed;
}

// Turns the completed answer into a result and stores it before it is shown. If the store throws,
// nothing has been presented yet, and continueAfter arranges a later try. A run without a stored
// job can only publish the result.
Task<CloudVoiceJobPollRun::Next> CloudVoiceJobPollRun::keepCompleted() {
    // Completion, the part whose store calls can fail.
    DictationResult result;
    result.jobID = finished_->jobID.str();
    result.transcript = textOf(finished_->transcript);
    result.polishedText = textOf(finished_->polishedText);
    result.resultText = textOf(finished_->resultText);
    result.postProcessingMode = effectiveMode(*finished_, poll_.postProcessingMode);
    result.processingRoute = ProcessingMode::cloud;
    result.provider = textOf(finished_->provider);
    result.model = textOf(finished_->model);
    copyAttributions(*finished_, result);
    if (owner_) {
        result.ownerScopeID = owner_->id();
    }
    if (working_) {
        result.pendingClientRequestID = working_->clientRequestID;
    }
    // There is nothing to insert or keep, so the stored job goes too; otherwise a later pass would
    // ask about it again.
    if (result.displayText().empty()) {
        markSession(VoiceSessionStatus::failed, nullptr);
        if (working_ && guardHolds()) {
            co_await queue_.removePendingCloudVoiceJob(working_->clientRequestID, *owner_);
        }
        ports_.context.showStatus("Voice job completed without text.");
        co_return Next::ended;
    }
    if (!working_) {
        ports_.lastDictationResult.set(result);
        co_return Next::completed;
    }
    if (!guardHolds()) {
        // Leads to continueAfter, whose first check finds the same broken guard and ends the run
        // without a message.
        throw CancellationError();
    }
    working_->stage = PendingCloudVoiceJobStage::completed;
    working_->nextRetryAt.reset();
    working_->completedResult = snapshotOf(result);
    // The order matters: once this returns, the text survives a quit, and only then is it
    // presented.
    co_await queue_.upsertPendingCloudVoiceJob(*working_, *owner_);
    // Built from the stored job and not from the local result, so the user sees the same fields
    // that a relaunch would read back.
    queue_.presentDictationResult(dictationResult(*working_), true);
    co_return Next::completed;
}

// Does for a failed job what keepCompleted does for a finished one, when a raw transcript is left.
// Without one it changes nothing, and endFailed reports the error.
Task<void> CloudVoiceJobPollRun::keepFailedFallback() {
    std::optional<DictationResult> fallback =
        failedCloudVoiceRawTranscriptFallback(*finished_, poll_.postProcessingMode);
    if (!fallback) {
        co_return;
    }
    if (owner_) {
        fallback->ownerScopeID = owner_->id();
    }
    if (!working_) {
        ports_.lastDictationResult.set(*fallback);
        co_return;
    }
    fallback->pendingClientRequestID = working_->clientRequestID;
    if (!guardHolds()) {
        throw CancellationError();
    }
    // Completed although the service reported a failure: the transcript is now this job's result
    // and waits to be used, with no further request needed.
    working_->stage = PendingCloudVoiceJobStage::completed;
    working_->nextRetryAt.reset();
    working_->completedResult = snapshotOf(*fallback);
    co_await queue_.upsertPendingCloudVoiceJob(*working_, *owner_);
    queue_.presentDictationResult(dictationResult(*working_), true);
}

// Sorts a failure by what can still be done, and the order of the tests counts. A changed account
// ends the run silently, disabled processing removes the job, a store failure hands over to a
// scheduled retry, and a permanent error stops with its message. Only what remains is worth a
// back-off, and true is returned only when that pause ran to its end.
Task<bool> CloudVoiceJobPollRun::continueAfter(std::exception_ptr failure) {
    if (working_ && !guardHolds()) {
        co_return false;
    }
    {
        UsageLedgerEvent event = usage("cloud_voice.job.poll_error");
        event.errorClass = usageErrorClass(failure);
        recordUsage(event);
    }
    if (isCloudAIHardDisabledError(failure)) {
        // Cloud processing is off for the account: the job must not come back after a relaunch
        // either.
        if (working_) {
            co_await removeJobQuietly();
        }
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        ports_.context.showStatus(
            "Cloud AI processing is disabled. Murla will not retry automatically.");
        co_return false;
    }
    if (isPendingCloudVoiceStoreError(failure)) {
        if (owner_) {
            // A fixed five seconds, not the back-off: the local store failed here, so the job's
            // count of failed requests is left as it is.
            queue_.schedulePendingCloudVoiceRetry(*owner_, ports_.context.currentDate() +
                                                               std::chrono::seconds(5));
        }
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        ports_.context.showStatus(
            "Cloud dictation is complete but secure local storage is temporarily "
            "unavailable. Murla will retry.");
        co_return false;
    }
    if (!isRetryableCloudVoiceError(failure)) {
        // The stored job is left in place, but this run schedules no retry for it.
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        ports_.context.showStatus(describeException(failure, "Unknown error."));
        co_return false;
    }
    {
        UsageLedgerEvent event = usage("cloud_voice.retry.scheduled");
        event.errorClass = usageErrorClass(failure);
        recordUsage(event);
    }
    // Uses the count from before this failure: the first failure asks for the delay of attempt 0,
    // and the job is then stored with 1. A run without a stored job has no count and passes 0 each
    // time.
    const std::uint64_t delay =
        queue_.cloudVoiceRetryDelayNanoseconds(failure, working_ ? working_->pollAttempts : 0);
    if (working_) {
        working_->stage = PendingCloudVoiceJobStage::stillProcessing;
        working_->pollAttempts += 1;
        working_->nextRetryAt = after(ports_.context.currentDate(), delay);
        std::exception_ptr ignored;
        try {
            // A failed write is passed over, since the run goes on with its own copy. Only the
            // retry time on disk is then out of date.
            co_await queue_.upsertPendingCloudVoiceJob(*working_, *owner_);
        } catch (...) {
            ignored = std::current_exception();
        }
    }
    // A policy of a single attempt allows no waiting inside the run, so the rest is left to the
    // scheduled retry.
    if (queue_.cloudVoiceRetryPolicy.maximumAttempts() <= 1) {
        if (owner_ && working_) {
            queue_.schedulePendingCloudVoiceRetry(*owner_, working_->nextRetryAt);
        }
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        ports_.context.showStatus(
            "Cloud dictation is still processing and will resume automatically.");
        co_return false;
    }
    queue_.giveLoopBack(loopHold_);
    bool slept = true;
    try {
        const auto sleep = ports_.retrySleep;
        co_await sleep(delay);
    } catch (...) {
        // An interrupted pause, as by cancellation, ends the run without a word.
        slept = false;
    }
    co_return slept;
}

// Reports a job the service gave up on. The fallback is worked out again from the same answer, so
// it exists exactly when keepFailedFallback found one. The text is not inserted on this path; it
// stays with the stored job for Paste or Copy.
Task<void> CloudVoiceJobPollRun::endFailed() {
    const std::optional<DictationResult> fallback =
        finished_ ? failedCloudVoiceRawTranscriptFallback(*finished_, poll_.postProcessingMode)
                  : std::nullopt;
    markSession(VoiceSessionStatus::failed, nullptr);
    if (!fallback) {
        UsageLedgerEvent event = usage("cloud_voice.job.failed");
        event.errorClass = finished_->error ? finished_->error->code.str() : std::string("failed");
        recordUsage(event);
        ports_.context.showStatus(jobFailureMessage(*finished_));
        // No text was left to keep, so the job is removed and cannot be resumed later.
        if (working_ && guardHolds()) {
            co_await removeJobQuietly();
        }
        co_return;
    }
    {
        UsageLedgerEvent event = usage("cloud_voice.job.degraded");
        event.provider = finished_->provider;
        event.model = finished_->model;
        const std::string shown = fallback->displayText();
        event.outputCharacterCount = static_cast<std::int64_t>(unicode::graphemeCount(shown));
        event.wordEstimate = usageWordEstimate(shown);
        event.cloudVoicePolishUnits =
            finished_->usage ? finished_->usage->cloudVoicePolishUnitsUsed : 0;
        event.errorClass =
            finished_->error ? finished_->error->code.str() : std::string("post_processing_failed");
        recordUsage(event);
    }
    ports_.context.recordLocalProcessing(
        "cloud_voice.job.degraded",
        "post_processing=" + std::string(rawValue(fallback->postProcessingMode)) +
            ", raw_transcript_preserved=true, job=" + jobID_.substr(0, 8));
    ports_.context.showStatus(
        std::string(displayName(fallback->postProcessingMode)) +
        " processing failed. The raw speech-to-text transcript was preserved. Use "
        "Paste or Copy from Murla.");
}

Task<void> CloudVoiceJobPollRun::endTimedOut() {
    // Sixty answers without an end.
    markSession(VoiceSessionStatus::stillProcessing, nullptr);
    UsageLedgerEvent event = usage("cloud_voice.job.timeout");
    event.errorClass = "still_processing";
    recordUsage(event);
    ports_.context.showStatus("Voice job is still processing. Try dictation again in a moment.");
    // Without a stored job there is nothing a later pass could resume.
    if (!working_ || !owner_) {
        co_return;
    }
    // A stuck job is asked again no sooner than the longest back-off, not every second.
    const CloudVoiceRetryPolicy& policy = queue_.cloudVoiceRetryPolicy;
    // The larger of the two wins: a back-off of 8 s under a maximum of 60 s still gives 60 s.
    const std::uint64_t delay =
        std::max(policy.delayNanoseconds(working_->pollAttempts, ports_.retryJitter()),
                 policy.maximumDelayNanoseconds());
    working_->stage = PendingCloudVoiceJobStage::stillProcessing;
    working_->nextRetryAt = after(ports_.context.currentDate(), delay);
    // After an account change the job must be neither written back nor scheduled, as its owner's
    // folder may already be going.
    if (guardHolds()) {
        std::exception_ptr ignored;
        try {
            co_await queue_.upsertPendingCloudVoiceJob(*working_, *owner_);
        } catch (...) {
            ignored = std::current_exception();
        }
        // Scheduled even when the write failed, so the job is still tried again while the program
        // runs.
        queue_.schedulePendingCloudVoiceRetry(*owner_, working_->nextRetryAt);
    }
}

// Needs the final answer and the latency bucket, so it may be called only from deliver onwards.
void CloudVoiceJobPollRun::recordDeferral(const std::string& reason) {
    UsageLedgerEvent event = usage("cloud_voice.autopaste.deferred");
    event.provider = finished_->provider;
    event.model = finished_->model;
    event.latencyBucket = latencyBucket_;
    event.errorClass = reason;
    recordUsage(event);
}

// Closes a completed job: records it, then inserts the text or holds it. Both ways use the latency
// bucket and the summary tail, so these are set before the choice is made.
Task<void> CloudVoiceJobPollRun::deliver() {
    // A copy of what is on show now, so a result published during the insertion cannot change the
    // text being inserted.
    const std::optional<DictationResult> shown = ports_.lastDictationResult.value();
    const std::string displayText = shown ? shown->displayText() : std::string();
    resultJobID_ = shown ? shown->jobID : jobID_;
    // Measured from the start of processing, so it includes the upload and every pause, not just
    // the last request.
    latencyBucket_ = UsageLedgerEvent::latencyBucketFor(
        millisecondsBetween(poll_.processingStartedAt, ports_.context.currentDate()));
    markSession(VoiceSessionStatus::completed, &*finished_);
    {
        UsageLedgerEvent event = usage("cloud_voice.apply");
        event.provider = finished_->provider;
        event.model = finished_->model;
        event.outputCharacterCount = static_cast<std::int64_t>(unicode::graphemeCount(displayText));
        event.wordEstimate = usageWordEstimate(displayText);
        event.cloudVoicePolishUnits =
            finished_->usage ? finished_->usage->cloudVoicePolishUnitsUsed : 0;
        event.latencyBucket = latencyBucket_;
        recordUsage(event);
    }
    ports_.reportTakeProgress(poll_.sessionID, {.step = DictationProcessingStage::applying});
    // An undo still pending from before must not be offered beside the new text.
    ports_.pendingUndo.set(std::nullopt);
    // The counter starts at zero, so a job that was finished at the first request logs polls=1.
    summaryTail_ = ", polls=" + std::to_string(pollCounter_ + 1) +
                   ", latency_bucket=" + latencyBucket_.value_or("unknown");

    // After a relaunch the text is held even if a target is known, because the caret it was meant
    // for cannot be relied on any more.
    if (poll_.resumedAfterLaunch) {
        co_await holdForPaste("resumed_after_launch");
    } else if (!poll_.insertionTarget || !ports_.dictationInserter()) {
        // Without a way into other applications the text waits in the popover all the same.
        co_await holdForPaste("no_target_app");
    } else {
        co_await insert(displayText);
    }
}

Task<void> CloudVoiceJobPollRun::holdForPaste(const std::string& deferral) {
    recordDeferral(deferral);
    auto readFrontmost = [&workspace = ports_.workspace] {
        return workspace.frontmostApplication();
    };
    std::optional<RunningApplication> frontmost;
    try {
        // Read away from the main thread and used only in the log entry. A failure is logged as
        // "none" and does not stop the text from being offered.
        frontmost = co_await runBlocking(ports_.context.blocking, readFrontmost);
    } catch (...) {
        frontmost.reset();
    }
    ports_.context.recordLocalProcessing(
        "cloud_voice.autopaste.deferred",
        "reason=" + deferral + ", job=" + jobID_.substr(0, 8) + ", target=" + poll_.targetAppName +
            ", frontmost=" +
            (frontmost && !frontmost->name.empty() ? frontmost->name : std::string("none")) +
            summaryTail_);
    ports_.context.logInsertionEnding("cloud_dictation", InsertionEnding::held(deferral));
    ports_.context.showStatus("Cloud dictation is ready. Use Paste or Copy from Murla.");
}

// Tries to put the text where the dictation began and tells three endings apart. Only a confirmed
// insertion removes the stored job; in the other two the text stays available for Paste or Copy.
Task<void> CloudVoiceJobPollRun::insert(const std::string& displayText) {
    const CloudVoiceQueue::DictationInserter insertText = ports_.dictationInserter();
    const DictationInsertionOutcome outcome =
        co_await insertText(*poll_.insertionTarget, displayText);
    ports_.context.logInsertionEnding("cloud_dictation", InsertionEnding::of(outcome));
    const std::string& appName = poll_.insertionTarget->appName;
    switch (outcome.kind) {
    case DictationInsertionOutcome::Kind::confirmed: {
        ports_.context.recordLocalProcessing(
            "cloud_voice.apply", "Accessibility value replaced for completed dictation");
        ports_.context.showStatus("Dictation inserted in " + appName +
                                  ". Undo may be available there.");
        // The insertion was awaited, so the account may have changed. The removal is then left to
        // that change's own purge.
        if (!working_ || !guardHolds()) {
            break;
        }
        std::exception_ptr cleanupFailure;
        try {
            co_await queue_.removePendingCloudVoiceJob(working_->clientRequestID, *owner_);
        } catch (...) {
            cleanupFailure = std::current_exception();
        }
        if (cleanupFailure) {
            ports_.context.recordLocalProcessing(
                "cloud_voice.completed.cleanup_error",
                describeException(cleanupFailure, "Unknown error."));
            // Leaves the result in the pending list as well, so that the list and the store still
            // agree about this job.
            break;
        }
        std::vector<DictationResult> remaining = ports_.pendingDictationResults.value();
        std::erase_if(remaining, [this](const DictationResult& result) {
            return result.jobID == resultJobID_;
        });
        if (remaining.size() != ports_.pendingDictationResults.value().size()) {
            ports_.pendingDictationResults.set(remaining);
        }
        break;
    }
    // The text may already be there, so it is not written again, which could double it. The job
    // stays stored in case it is missing.
    case DictationInsertionOutcome::Kind::indeterminate:
        ports_.context.recordLocalProcessing(
            "cloud_voice.apply", "Accessibility value write indeterminate for completed dictation");
        ports_.context.showStatus("Dictation may have been inserted in " + appName +
                                  ". Murla did not paste it again.");
        break;
    case DictationInsertionOutcome::Kind::deferred: {
        // A missing reason is treated as a changed field, which also selects the message about the
        // caret.
        const DictationInsertionDeferReason reason =
            outcome.deferReason.value_or(DictationInsertionDeferReason::fieldChanged);
        const std::string reasonText(rawValue(reason));
        recordDeferral(reasonText);
        ports_.context.recordLocalProcessing("cloud_voice.autopaste.deferred",
                                             "reason=" + reasonText +
                                                 ", job=" + jobID_.substr(0, 8) +
                                                 ", target=" + poll_.targetAppName + summaryTail_);
        ports_.context.showStatus(
            reason == DictationInsertionDeferReason::sensitiveField
                ? "Cloud dictation is ready, but the target is now sensitive. Use Paste or Copy "
                  "from Murla."
                : "Cloud dictation is ready. The original caret changed; use Paste or Copy from "
                  "Murla.");
        break;
    }
    }
}

Task<bool> CloudVoiceQueue::pollAndApplyCloudVoiceJob(CloudVoiceJobPoll poll) {
    // The run finishes what it started even if the last other owner lets go meanwhile.
    const Hold running = hold();
    CloudVoiceJobPollRun run(*this, std::move(poll));
    co_await run.run();
    // True says only that the run has ended, not that text arrived; the outcome is in the
    // published state and the stored job.
    co_return true;
}

} // namespace murla
