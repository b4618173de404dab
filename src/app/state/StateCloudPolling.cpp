// The second half of the cloud route of a dictation: the job's status is asked once a second
// until the service has text, the finished result is stored in the pending job before anything
// else happens to it, and then it is inserted where the dictation started or left in the popover
// for Paste and Copy. A failed clean-up that still has a transcript keeps the transcript. A
// time-out or a temporary failure leaves the job with a next retry time, so its result still
// arrives later, after a relaunch too.

#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/ExceptionText.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

namespace murla {

namespace {

// In nanoseconds, the unit the sleep functions and the retry policy here work in.
constexpr std::uint64_t kOneSecond = 1'000'000'000;
constexpr std::size_t kJobErrorMessageLimit = 200;

std::optional<std::string> textOf(const std::optional<Text>& text) {
    return text ? std::optional<std::string>(text->str()) : std::nullopt;
}

// The mode the service reports wins; the requested one only fills in when the answer names none.
DictationPostProcessingMode effectiveMode(const CloudVoiceJobStatusResponse& status,
                                          DictationPostProcessingMode requested) {
    return status.postProcessingMode.value_or(requested);
}

// A missing section leaves the result's fields as they were, while a section that is present
// overwrites all of its fields, with empty where it has no value.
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

// Leaves out the job ID, the owner, the client request ID and the route. `dictationResult` takes
// the first three from the job around the snapshot and sets the route to cloud, so a field added
// here has to be read back there too.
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
        // `nextScalar` moves `index` past one whole character, and the bytes from `start` up to it
        // are copied together, so multi-byte characters are not split. Control characters are
        // dropped, not replaced: "Bad\naudio" becomes "Badaudio".
        for (std::size_t index = 0; index < message.size();) {
            const std::size_t start = index;
            const char32_t scalar = unicode::nextScalar(message, index);
            const bool control = scalar < 0x20 || (scalar >= 0x7F && scalar <= 0x9F);
            if (!control) {
                cleaned.append(message, start, index - start);
            }
        }
        // The limit counts graphemes, not bytes. The cut can land just after a space, which is why
        // the text is trimmed a second time.
        cleaned = unicode::graphemePrefix(unicode::trim(cleaned), kJobErrorMessageLimit);
        cleaned = unicode::trim(cleaned);
    }
    return cleaned.empty() ? std::string("Voice job failed.") : cleaned;
}

using state_flow::millisecondsBetween;

// Converts to the clock's own tick, because `Timestamp` may be coarser than a nanosecond; any
// remainder is cut off.
Timestamp after(Timestamp start, std::uint64_t nanoseconds) {
    return start +
           std::chrono::duration_cast<Timestamp::duration>(std::chrono::nanoseconds(nanoseconds));
}

// The common base of the ledger events in this flow. Each call makes a fresh id, so use a new
// event for each record instead of sending one twice.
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

// Depends only on its arguments, which the poll relies on: it calls this once to store the
// transcript and again to report the failure, and both calls must agree. In pure mode there was no
// clean-up that could have failed, so nothing is offered.
std::optional<DictationResult>
MurlaAppState::failedCloudVoiceRawTranscriptFallback(const CloudVoiceJobStatusResponse& status,
                                                     DictationPostProcessingMode requestedMode) {
    const DictationPostProcessingMode mode = effectiveMode(status, requestedMode);
    if (mode == DictationPostProcessingMode::pure) {
        return std::nullopt;
    }
    std::string kept;
    // The transcript is preferred and the result text is the second choice. A transcript of only
    // spaces counts as missing, so "  " with a result text of "Hello" keeps "Hello".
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
    // Only the transcript is set. Polished and result text stay empty, so the kept words are not
    // passed off as cleaned-up text.
    fallback.transcript = kept;
    fallback.postProcessingMode = mode;
    fallback.processingRoute = ProcessingMode::cloud;
    fallback.provider = textOf(status.provider);
    fallback.model = textOf(status.model);
    copyAttributions(status, fallback);
    return fallback;
}

// Rebuilds a result from a stored job, for the poll below as well as for a job read back later.
// The snapshot's mode replaces the one from the job's settings, since the service may have used
// another.
DictationResult MurlaAppState::dictationResult(const PendingCloudVoiceJob& job) {
    DictationResult result;
    // A job that has no cloud ID yet, or an empty one, is known by its client request ID, so the
    // result still has an ID to be found by.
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

// Polls one job to its end and then delivers the text. Each `co_return` gives true, so the outcome
// is to be read from the session record, the status line and the stored job, not from the return
// value. A failure is sorted in the loop into give up, hand over to a scheduled retry, or wait and
// ask again.
Task<bool> MurlaAppState::pollAndApplyCloudVoiceJob(CloudVoiceJobPoll poll) {
    // Keeps the app state alive while this coroutine is suspended; the lambdas below capture a
    // bare `this` and depend on it.
    const std::shared_ptr<MurlaAppState> self = shared_from_this();
    const Uuid sessionID = poll.sessionID;
    // Only the record of this dictation changes; a newer take's record is left alone.
    const auto markSession = [this, sessionID](VoiceSessionStatus status,
                                               const CloudVoiceJobStatusResponse* answer) {
        const auto& record = lastVoiceSession.value();
        if (!record || record->sessionID != sessionID) {
            return;
        }
        updateLastVoiceSession([status, answer](VoiceSessionMetadata& edited) {
            edited.status = status;
            // Without an answer the provider and model already on the record are left as they are.
            if (answer) {
                edited.provider = answer->provider;
                edited.model = answer->model;
            }
        });
    };

    // A stored job is asked at the address saved with it, so changing the setting in the meantime
    // does not send its ID to another service.
    const std::string baseURL =
        poll.pendingJob ? poll.pendingJob->apiBaseURL : apiBaseURLString.value();
    if (!isCloudVoiceJobAPIUsable(baseURL)) {
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        showStatus("Voice job was queued, but the API URL is invalid.");
        co_return true;
    }
    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    // The job's own scope counts, not the account signed in now; the guard below compares the two.
    const std::optional<CloudVoiceOwnerScope> owner =
        poll.pendingJob ? std::optional<CloudVoiceOwnerScope>(
                              CloudVoiceOwnerScope(poll.pendingJob->ownerScopeID))
                        : currentCloudVoiceOwnerScope();
    // A caller that prepared the run earlier can pass the generation it saw then. Otherwise the
    // run is tied to the one current at this point.
    const std::uint64_t generation = poll.authGeneration.value_or(cloudAuthGeneration);
    // A working copy. Changes to it reach the store only through `upsertPendingCloudVoiceJob`.
    std::optional<PendingCloudVoiceJob> working = poll.pendingJob;
    // A run without a stored job is never stopped by an account change.
    const auto guardHolds = [this, &working, &owner, generation] {
        return !working || (owner && cloudVoiceSubmissionGuardHolds(generation, *owner));
    };

    // Written once for the whole run, not for each request.
    recordUsage(UsageLedgerEvent::make(cloudUsage(services.currentDate(), "cloud_voice.job.poll")));
    // The account can change at any suspension, so this check is repeated after awaits and before
    // the stored job is touched. When it fails the run ends without a message.
    if (!guardHolds()) {
        co_return true;
    }

    const std::string jobID = poll.jobID;
    std::int64_t pollCounter = 0;
    std::optional<CloudVoiceJobStatusResponse> finished;

    // Each turn asks once. `next` says how the turn ended, and `finished` is filled only by an
    // answer of "completed" or "failed".
    for (;;) {
        enum class Next { wait, completed, failed };
        Next next = Next::wait;
        std::exception_ptr failure;
        try {
            auto ask = [&client, &jobID](std::string bearer) {
                return client.voiceJobStatus(jobID, std::move(bearer));
            };
            CloudVoiceJobStatusResponse status = co_await performAuthenticatedCloudRequest(ask);
            if (working) {
                if (!guardHolds()) {
                    co_return true;
                }
                // Any answer proves that the service can be reached, so the back-off count returns
                // to zero. This is saved before the answer is looked at, and a failing store
                // therefore lands in the handler below.
                working->cloudJobID = Text(jobID);
                working->stage = PendingCloudVoiceJobStage::polling;
                working->pollAttempts = 0;
                working->nextRetryAt.reset();
                co_await upsertPendingCloudVoiceJob(*working, *owner);
            }
            const bool polishing = status.status.str() == "polishing";
            // The raw transcript is already there while the clean-up runs, so it is shown early.
            // It is not written to the pending job, and the final result replaces it.
            if (polishing && status.transcript && !status.transcript->str().empty()) {
                DictationResult interim;
                interim.jobID = status.jobID.str();
                interim.transcript = status.transcript->str();
                interim.postProcessingMode = effectiveMode(status, poll.postProcessingMode);
                interim.processingRoute = ProcessingMode::cloud;
                interim.provider = textOf(status.provider);
                interim.model = textOf(status.model);
                lastDictationResult.set(interim);
            }
            dictationState.set(
                DictationLoopState::processing(polishing ? DictationProcessingStage::polishing
                                                         : DictationProcessingStage::transcribing));
            // Any other status, including one not known here, means keep waiting.
            if (status.status.str() == "completed") {
                next = Next::completed;
            } else if (status.status.str() == "failed") {
                next = Next::failed;
            }
            if (next != Next::wait) {
                // `status` is moved from here, so everything that reads it has to come before this
                // line.
                finished = std::move(status);
            } else {
                // The function is copied into a local so that it outlives the suspension. The wait
                // is inside the try, so an error from it is handled like a failed request.
                const auto sleep = services.cloudVoicePollSleep;
                co_await sleep(kOneSecond);
            }

            if (next == Next::completed) {
                // Completion, the part whose store calls can fail.
                DictationResult result;
                result.jobID = finished->jobID.str();
                result.transcript = textOf(finished->transcript);
                result.polishedText = textOf(finished->polishedText);
                result.resultText = textOf(finished->resultText);
                result.postProcessingMode = effectiveMode(*finished, poll.postProcessingMode);
                result.processingRoute = ProcessingMode::cloud;
                result.provider = textOf(finished->provider);
                result.model = textOf(finished->model);
                copyAttributions(*finished, result);
                if (owner) {
                    result.ownerScopeID = owner->id();
                }
                if (working) {
                    result.pendingClientRequestID = working->clientRequestID;
                }
                const std::string displayText = result.displayText();
                // A job that completed without any text has nothing to deliver. The session is
                // marked failed, and the stored job is removed so that it is not asked again.
                if (displayText.empty()) {
                    markSession(VoiceSessionStatus::failed, nullptr);
                    if (working && guardHolds()) {
                        co_await removePendingCloudVoiceJob(working->clientRequestID, *owner);
                    }
                    showStatus("Voice job completed without text.");
                    co_return true;
                }
                if (working) {
                    // The throw leads to the handler below, which checks the guard again and ends
                    // the run before anything is stored or shown for the wrong account.
                    if (!guardHolds()) {
                        throw CancellationError();
                    }
                    working->stage = PendingCloudVoiceJobStage::completed;
                    working->nextRetryAt.reset();
                    working->completedResult = snapshotOf(result);
                    // Stored first, shown second: if the write throws, the result is not presented
                    // as kept. What is shown is rebuilt from the job, so it matches what a later
                    // run would read.
                    co_await upsertPendingCloudVoiceJob(*working, *owner);
                    presentDictationResult(dictationResult(*working), true);
                } else {
                    lastDictationResult.set(result);
                }
            } else if (next == Next::failed) {
                std::optional<DictationResult> fallback =
                    failedCloudVoiceRawTranscriptFallback(*finished, poll.postProcessingMode);
                // The kept transcript is stored as a completed job, so it waits for Paste or Copy
                // like any other result. Without a fallback nothing is written here, and the
                // failed branch after the handler does the rest.
                if (fallback) {
                    if (owner) {
                        fallback->ownerScopeID = owner->id();
                    }
                    if (working) {
                        fallback->pendingClientRequestID = working->clientRequestID;
                        if (!guardHolds()) {
                            throw CancellationError();
                        }
                        working->stage = PendingCloudVoiceJobStage::completed;
                        working->nextRetryAt.reset();
                        working->completedResult = snapshotOf(*fallback);
                        co_await upsertPendingCloudVoiceJob(*working, *owner);
                        presentDictationResult(dictationResult(*working), true);
                    } else {
                        lastDictationResult.set(*fallback);
                    }
                }
            }
        } catch (...) {
            // The exception is only saved here, because C++ does not allow `co_await` inside a
            // catch block and the handling needs it.
            failure = std::current_exception();
        }

        if (failure) {
            if (working && !guardHolds()) {
                co_return true;
            }
            {
                UsageLedgerEvent event =
                    cloudUsage(services.currentDate(), "cloud_voice.job.poll_error");
                event.errorClass = usageErrorClass(failure);
                recordUsage(UsageLedgerEvent::make(event));
            }
            // The order of these tests decides the outcome: disabled processing, then a store
            // error, then errors not worth repeating. Only what passes all three is retried.
            if (isCloudAIHardDisabledError(failure)) {
                // Cloud processing is off for the account: the job must not come back after a
                // relaunch either.
                if (working) {
                    std::exception_ptr ignored;
                    try {
                        // An error from the removal is dropped, so the user still gets the message
                        // about disabled processing.
                        co_await removePendingCloudVoiceJob(working->clientRequestID, *owner);
                    } catch (...) {
                        ignored = std::current_exception();
                    }
                }
                markSession(VoiceSessionStatus::stillProcessing, nullptr);
                showStatus("Cloud AI processing is disabled. Murla will not retry automatically.");
                co_return true;
            }
            // The store itself failed, so no retry time is written to it. A new run is scheduled
            // five seconds ahead instead, and this one ends.
            if (isPendingCloudVoiceStoreError(failure)) {
                if (owner) {
                    schedulePendingCloudVoiceRetry(*owner, services.currentDate() +
                                                               std::chrono::seconds(5));
                }
                markSession(VoiceSessionStatus::stillProcessing, nullptr);
                showStatus("Cloud dictation is complete but secure local storage is temporarily "
                           "unavailable. Murla will retry.");
                co_return true;
            }
            // The stored job is neither removed nor given a new retry time here; the user sees the
            // error's own text.
            if (!isRetryableCloudVoiceError(failure)) {
                markSession(VoiceSessionStatus::stillProcessing, nullptr);
                showStatus(describeException(failure, "Unknown error."));
                co_return true;
            }
            {
                UsageLedgerEvent event =
                    cloudUsage(services.currentDate(), "cloud_voice.retry.scheduled");
                event.errorClass = usageErrorClass(failure);
                recordUsage(UsageLedgerEvent::make(event));
            }
            // Uses the count from before it is raised below: the first failure in a row passes 0,
            // the second 1. A run without a stored job has no count and passes 0 each time.
            const std::uint64_t delay =
                cloudVoiceRetryDelayNanoseconds(failure, working ? working->pollAttempts : 0);
            if (working) {
                working->stage = PendingCloudVoiceJobStage::stillProcessing;
                working->pollAttempts += 1;
                working->nextRetryAt = after(services.currentDate(), delay);
                std::exception_ptr ignored;
                // A failed write must not stop the retry. The raised count and the retry time
                // still hold in `working` for the rest of this run.
                try {
                    co_await upsertPendingCloudVoiceJob(*working, *owner);
                } catch (...) {
                    ignored = std::current_exception();
                }
            }
            // With a policy of a single attempt the run does not wait here. It hands the job to
            // the scheduler with the retry time just worked out.
            if (cloudVoiceRetryPolicy.maximumAttempts() <= 1) {
                if (owner && working) {
                    schedulePendingCloudVoiceRetry(*owner, working->nextRetryAt);
                }
                markSession(VoiceSessionStatus::stillProcessing, nullptr);
                showStatus("Cloud dictation is still processing and will resume automatically.");
                co_return true;
            }
            bool slept = true;
            // The retry time was written before this wait, so a cancelled sleep can end the run
            // and leave the job for a later one.
            try {
                const auto sleep = services.cloudVoiceSleep;
                co_await sleep(delay);
            } catch (...) {
                slept = false;
            }
            if (!slept) {
                co_return true;
            }
            // `next` can already say completed or failed when a store call threw after the answer.
            // It is set back so that the job is asked again and its result stored on another turn.
            next = Next::wait;
        }

        if (next == Next::wait) {
            // Failed requests count too. With a limit of 60 the counter runs from 0 to 59, and the
            // loop ends after the sixtieth request without raising it again.
            if (pollCounter == kCloudVoicePollLimit - 1) {
                break; // the time-out below
            }
            ++pollCounter;
            if (working && !guardHolds()) {
                co_return true;
            }
            continue;
        }

        if (next == Next::failed) {
            // Works the fallback out a second time from the same answer. If there is none, the job
            // has failed for good: it is recorded, its message shown and its stored copy removed.
            if (!finished ||
                !failedCloudVoiceRawTranscriptFallback(*finished, poll.postProcessingMode)) {
                markSession(VoiceSessionStatus::failed, nullptr);
                UsageLedgerEvent event =
                    cloudUsage(services.currentDate(), "cloud_voice.job.failed");
                event.errorClass =
                    finished->error ? finished->error->code.str() : std::string("failed");
                recordUsage(UsageLedgerEvent::make(event));
                showStatus(jobFailureMessage(*finished));
                // Removed last, and with errors dropped, so a store problem cannot hide the
                // failure message.
                if (working && guardHolds()) {
                    std::exception_ptr ignored;
                    try {
                        co_await removePendingCloudVoiceJob(working->clientRequestID, *owner);
                    } catch (...) {
                        ignored = std::current_exception();
                    }
                }
                co_return true;
            }
            const DictationResult fallback =
                *failedCloudVoiceRawTranscriptFallback(*finished, poll.postProcessingMode);
            // The session counts as failed although the words were kept, because the requested
            // clean-up did not happen. The text is not inserted by itself, and the stored job
            // stays so that it can be pasted or copied.
            markSession(VoiceSessionStatus::failed, nullptr);
            {
                UsageLedgerEvent event =
                    cloudUsage(services.currentDate(), "cloud_voice.job.degraded");
                event.provider = finished->provider;
                event.model = finished->model;
                const std::string shown = fallback.displayText();
                event.outputCharacterCount =
                    static_cast<std::int64_t>(unicode::graphemeCount(shown));
                event.wordEstimate = usageWordEstimate(shown);
                event.cloudVoicePolishUnits =
                    finished->usage ? finished->usage->cloudVoicePolishUnitsUsed : 0;
                event.errorClass = finished->error ? finished->error->code.str()
                                                   : std::string("post_processing_failed");
                recordUsage(UsageLedgerEvent::make(event));
            }
            // The log gets the mode and eight characters of the job ID, but none of the spoken
            // text.
            recordLocalProcessing(
                "cloud_voice.job.degraded",
                "post_processing=" + std::string(rawValue(fallback.postProcessingMode)) +
                    ", raw_transcript_preserved=true, job=" + jobID.substr(0, 8));
            showStatus(std::string(displayName(fallback.postProcessingMode)) +
                       " processing failed. The raw speech-to-text transcript was preserved. Use "
                       "Paste or Copy from Murla.");
            co_return true;
        }

        // Completed, and the result is stored (durable) or shown.
        break;
    }

    // Only the break at the poll limit gets here with no final answer.
    if (!finished) {
        // Sixty answers without an end.
        markSession(VoiceSessionStatus::stillProcessing, nullptr);
        UsageLedgerEvent event = cloudUsage(services.currentDate(), "cloud_voice.job.timeout");
        event.errorClass = "still_processing";
        recordUsage(UsageLedgerEvent::make(event));
        showStatus("Voice job is still processing. Try dictation again in a moment.");
        if (working && owner) {
            // A stuck job is asked again no sooner than the longest back-off, not every second.
            const std::uint64_t delay =
                std::max(cloudVoiceRetryPolicy.delayNanoseconds(working->pollAttempts,
                                                                services.cloudVoiceRetryJitter()),
                         cloudVoiceRetryPolicy.maximumDelayNanoseconds());
            working->stage = PendingCloudVoiceJobStage::stillProcessing;
            working->nextRetryAt = after(services.currentDate(), delay);
            if (guardHolds()) {
                std::exception_ptr ignored;
                try {
                    co_await upsertPendingCloudVoiceJob(*working, *owner);
                } catch (...) {
                    ignored = std::current_exception();
                }
                // Scheduled even if the write above failed, so the job is still asked again while
                // the app runs.
                schedulePendingCloudVoiceRetry(*owner, working->nextRetryAt);
            }
        }
        co_return true;
    }

    // Completion: the text is known and kept; now it goes where the dictation started, or waits.
    const std::optional<DictationResult> shown = lastDictationResult.value();
    const std::string displayText = shown ? shown->displayText() : std::string();
    const std::string resultJobID = shown ? shown->jobID : jobID;
    const std::optional<std::string> latencyBucket = UsageLedgerEvent::latencyBucketFor(
        millisecondsBetween(poll.processingStartedAt, services.currentDate()));
    markSession(VoiceSessionStatus::completed, &*finished);
    {
        UsageLedgerEvent event = cloudUsage(services.currentDate(), "cloud_voice.apply");
        event.provider = finished->provider;
        event.model = finished->model;
        event.outputCharacterCount = static_cast<std::int64_t>(unicode::graphemeCount(displayText));
        event.wordEstimate = usageWordEstimate(displayText);
        event.cloudVoicePolishUnits =
            finished->usage ? finished->usage->cloudVoicePolishUnitsUsed : 0;
        event.latencyBucket = latencyBucket;
        recordUsage(UsageLedgerEvent::make(event));
    }
    dictationState.set(DictationLoopState::processing(DictationProcessingStage::applying));
    // An undo left from an earlier dictation must not be applied to the text about to be inserted.
    pendingUndo.set(std::nullopt);

    // The counter is raised only between turns, so one is added: a job that ends on its third
    // request has a counter of 2 and logs "polls=3".
    const std::string summaryTail = ", polls=" + std::to_string(pollCounter + 1) +
                                    ", latency_bucket=" + latencyBucket.value_or("unknown");
    const auto recordDeferral = [&](const std::string& reason) {
        UsageLedgerEvent event =
            cloudUsage(services.currentDate(), "cloud_voice.autopaste.deferred");
        event.provider = finished->provider;
        event.model = finished->model;
        event.latencyBucket = latencyBucket;
        event.errorClass = reason;
        recordUsage(UsageLedgerEvent::make(event));
    };

    std::optional<std::string> deferral;
    // Tested first, so a job picked up after a relaunch is not inserted even if a target is set:
    // the user may be somewhere else by now.
    if (poll.resumedAfterLaunch) {
        deferral = "resumed_after_launch";
    } else if (!poll.insertionTarget || !services.insertDictationText) {
        // Without a way into other applications the text waits in the popover all the same.
        deferral = "no_target_app";
    }
    if (deferral) {
        recordDeferral(*deferral);
        auto readFrontmost = [&workspace = workspace_] { return workspace.frontmostApplication(); };
        std::optional<RunningApplication> frontmost;
        try {
            // The lookup can block, so it runs on the blocking executor. It only serves the log
            // line, and a failure there simply reads as "none".
            frontmost = co_await runBlocking(blockingExecutor_, readFrontmost);
        } catch (...) {
            frontmost.reset();
        }
        recordLocalProcessing(
            "cloud_voice.autopaste.deferred",
            "reason=" + *deferral + ", job=" + jobID.substr(0, 8) +
                ", target=" + poll.targetAppName + ", frontmost=" +
                (frontmost && !frontmost->name.empty() ? frontmost->name : std::string("none")) +
                summaryTail);
        logInsertionEnding("cloud_dictation", InsertionEnding::held(*deferral));
        // The stored job is not removed on this path, so the text is still there for a later Paste
        // or Copy.
        showStatus("Cloud dictation is ready. Use Paste or Copy from Murla.");
        co_return true;
    }

    const auto insert = services.insertDictationText;
    // Suspends for as long as the insertion takes, so the account may have changed when it
    // returns. The clean-up below checks the guard again for that reason.
    const DictationInsertionOutcome outcome = co_await insert(*poll.insertionTarget, displayText);
    logInsertionEnding("cloud_dictation", InsertionEnding::of(outcome));
    switch (outcome.kind) {
    // The only outcome that removes the stored job, because only here is the text known to have
    // arrived.
    case DictationInsertionOutcome::Kind::confirmed: {
        recordLocalProcessing("cloud_voice.apply",
                              "Accessibility value replaced for completed dictation");
        showStatus("Dictation inserted in " + poll.insertionTarget->appName +
                   ". Undo may be available there.");
        if (working && guardHolds()) {
            std::exception_ptr cleanupFailure;
            try {
                co_await removePendingCloudVoiceJob(working->clientRequestID, *owner);
            } catch (...) {
                cleanupFailure = std::current_exception();
            }
            // When the removal fails, the job is still in the store, so its result stays in the
            // pending list as well and the two keep matching.
            if (cleanupFailure) {
                recordLocalProcessing("cloud_voice.completed.cleanup_error",
                                      describeException(cleanupFailure, "Unknown error."));
            } else {
                std::vector<DictationResult> remaining = pendingDictationResults.value();
                std::erase_if(remaining, [&resultJobID](const DictationResult& result) {
                    return result.jobID == resultJobID;
                });
                if (remaining.size() != pendingDictationResults.value().size()) {
                    pendingDictationResults.set(remaining);
                }
            }
        }
        break;
    }
    // The text may or may not be in the field. It is not inserted again, since that could double
    // it, and the stored job stays so that nothing is lost.
    case DictationInsertionOutcome::Kind::indeterminate:
        recordLocalProcessing("cloud_voice.apply",
                              "Accessibility value write indeterminate for completed dictation");
        showStatus("Dictation may have been inserted in " + poll.insertionTarget->appName +
                   ". Murla did not paste it again.");
        break;
    case DictationInsertionOutcome::Kind::deferred: {
        // An outcome without a reason is treated as a changed field and gets the message about the
        // caret.
        const DictationInsertionDeferReason reason =
            outcome.deferReason.value_or(DictationInsertionDeferReason::fieldChanged);
        const std::string reasonText(rawValue(reason));
        recordDeferral(reasonText);
        recordLocalProcessing("cloud_voice.autopaste.deferred",
                              "reason=" + reasonText + ", job=" + jobID.substr(0, 8) +
                                  ", target=" + poll.targetAppName + summaryTail);
        showStatus(reason == DictationInsertionDeferReason::sensitiveField
                       ? "Cloud dictation is ready, but the target is now sensitive. Use Paste or "
                         "Copy from Murla."
                       : "Cloud dictation is ready. The original caret changed; use Paste or Copy "
                         "from Murla.");
        break;
    }
    }
    co_return true;
}

} // namespace murla
