// The cloud route of a stopped take, as the dictation loop hands it over: the take is staged and
// made a cloud job while the loop shows the upload, then the job is polled to its end. A failure
// says what became of the recording: discarded, or kept for an automatic retry.

#include "app/state/flows/CloudVoiceQueue.hpp"

#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/StateFlowConstants.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

namespace murla {

namespace {

UsageLedgerEvent handoverUsage(Timestamp date, std::string kind) {
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = date;
    event.kind = std::move(kind);
    event.mode = ProcessingMode::cloud;
    return event;
}

bool isCancellation(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

// One hand-over, from the loop's upload state to the end of the job's poll. Its steps share the
// take, its frozen configuration and what the submission achieved.
class CloudDictationHandover {
public:
    CloudDictationHandover(CloudVoiceQueue& queue, RecordedAudioFile take,
                           DictationRecordingConfiguration configuration, bool retained)
        : queue_(queue), ports_(queue.ports_), take_(std::move(take)),
          configuration_(std::move(configuration)), retained_(retained) {}

    Task<void> run();

private:
    // Stages the take, makes it a cloud job and reads the job back as stored; the failure, if
    // any, with `staging_` still true when nothing was stored.
    Task<std::exception_ptr> submit();
    // Whether the sign-in or the owner the take was frozen under has gone.
    bool ownerChanged() const;
    // The take's record, the usage ledger and the status line after a failed submission.
    void reportFailure(const std::exception_ptr& failure);
    void showFailureStatus(const std::exception_ptr& failure, bool discarded,
                           const std::string& errorClass);
    // The take's record, the usage ledger, the activity log and the status line of a new job.
    void announceJob();
    Task<void> poll();
    // The loop back to idle and the take's file gone unless the history keeps it.
    void finish();
    void recordUsage(UsageLedgerEvent event) {
        ports_.context.recordUsage(UsageLedgerEvent::make(std::move(event)));
    }
    const Uuid& sessionID() const { return take_.metadata.sessionID; }

    CloudVoiceQueue& queue_;
    // The take's record and file belong to the dictation loop, reached through the ports.
    const CloudVoiceQueue::Ports& ports_;
    RecordedAudioFile take_;
    const DictationRecordingConfiguration configuration_;
    const bool retained_;
    Timestamp processingStartedAt_{};
    bool staging_ = true;
    // Held until this hand-over ends, whichever way: another copy of the program on the same
    // folders leaves the job alone meanwhile.
    std::optional<FileLock> claim_;
    std::optional<CloudVoiceJobCreateResponse> created_;
    std::optional<PendingCloudVoiceJob> queued_;
};

Task<void> CloudDictationHandover::run() {
    ports_.reportTakeProgress(sessionID(), {.step = DictationProcessingStage::uploading,
                                            .status = VoiceSessionStatus::uploading});
    processingStartedAt_ = ports_.context.currentDate();

    if (const std::exception_ptr failure = co_await submit()) {
        reportFailure(failure);
        finish();
        co_return;
    }
    announceJob();
    co_await poll();
    finish();
}

Task<std::exception_ptr> CloudDictationHandover::submit() {
    try {
        const PendingCloudVoiceJob staged =
            co_await queue_.preparePendingCloudVoiceJob(take_, configuration_, &claim_);
        staging_ = false;
        recordUsage(handoverUsage(ports_.context.currentDate(), "cloud_voice.upload.start"));
        const CloudVoiceOwnerScope owner =
            queue_.requiredCloudVoiceOwnerScope(configuration_.settings);
        created_ = co_await queue_.queueCloudVoiceJob(
            staged, owner, configuration_.cloudAuthGeneration, configuration_.developmentUserID);
        const CloudVoiceOwnerScope stillOwner =
            queue_.requiredCloudVoiceOwnerScope(configuration_.settings);
        const std::vector<PendingCloudVoiceJob> stored =
            co_await queue_.loadPendingCloudVoiceJobs(stillOwner);
        const auto found = std::ranges::find_if(stored, [&staged](const PendingCloudVoiceJob& job) {
            return job.clientRequestID == staged.clientRequestID;
        });
        if (found != stored.end()) {
            queued_ = *found;
        } else {
            queued_ = staged;
            queued_->cloudJobID = created_->jobID;
            queued_->stage = PendingCloudVoiceJobStage::queued;
        }
    } catch (...) {
        co_return std::current_exception();
    }
    co_return nullptr;
}

bool CloudDictationHandover::ownerChanged() const {
    const std::optional<CloudVoiceOwnerScope> current = queue_.currentCloudVoiceOwnerScope();
    return isCancelled() || queue_.authGeneration() != configuration_.cloudAuthGeneration ||
           !configuration_.settings.ownerScope || !current ||
           current->id() != configuration_.settings.ownerScope->id();
}

void CloudDictationHandover::reportFailure(const std::exception_ptr& failure) {
    const bool discarded = staging_ || ownerChanged() || isCloudAIHardDisabledError(failure);
    ports_.reportTakeProgress(
        sessionID(),
        {.status = discarded ? VoiceSessionStatus::failed : VoiceSessionStatus::stillProcessing});
    const std::string errorClass = usageErrorClass(failure);
    UsageLedgerEvent event = handoverUsage(ports_.context.currentDate(), "cloud_voice.job.error");
    event.contentLeftDevice = cloudVoiceRequestContentLeftDevice(failure);
    event.errorClass = errorClass;
    recordUsage(std::move(event));
    showFailureStatus(failure, discarded, errorClass);
}

void CloudDictationHandover::showFailureStatus(const std::exception_ptr& failure, bool discarded,
                                               const std::string& errorClass) {
    if (isCloudAIHardDisabledError(failure)) {
        ports_.context.showStatus(
            "Cloud AI processing is disabled. The recording was discarded and will "
            "not retry.");
    } else if (discarded && isCancellation(failure)) {
        ports_.context.showStatus("Cloud account changed. This recording was not uploaded.");
    } else if (discarded) {
        ports_.context.showStatus(
            "Could not securely save cloud dictation; the recording was discarded: " +
            state_flow::describeFailure(failure));
    } else if (isRetryableCloudVoiceError(failure)) {
        UsageLedgerEvent event =
            handoverUsage(ports_.context.currentDate(), "cloud_voice.retry.scheduled");
        event.errorClass = errorClass;
        recordUsage(std::move(event));
        ports_.context.showStatus(
            "Cloud dictation is saved securely and will retry automatically.");
    } else {
        ports_.context.showStatus("Cloud dictation is saved securely but could not continue: " +
                                  state_flow::describeFailure(failure));
    }
}

void CloudDictationHandover::announceJob() {
    const std::string jobID = created_->jobID.str();
    const std::int64_t uploadLatency =
        state_flow::millisecondsBetween(processingStartedAt_, ports_.context.currentDate());
    ports_.reportTakeProgress(sessionID(), {.status = VoiceSessionStatus::queued,
                                            .cloudJobID = jobID,
                                            .uploadLatencyMilliseconds = uploadLatency});
    UsageLedgerEvent event = handoverUsage(ports_.context.currentDate(), "cloud_voice.job.create");
    event.contentLeftDevice = true;
    event.cloudVoiceSeconds = created_->usage.cloudVoiceSecondsUsed;
    event.latencyBucket = UsageLedgerEvent::latencyBucketFor(uploadLatency);
    UsageQuotaRemaining remaining;
    remaining.cloudVoiceSeconds = created_->usage.cloudVoiceSecondsRemaining;
    event.quotaRemaining = remaining;
    recordUsage(std::move(event));

    TelemetryEvent entry;
    entry.id = Uuid::random();
    entry.date = ports_.context.currentDate();
    entry.kind = "cloud_voice.job.create";
    entry.summary =
        Text("Queued " + std::to_string(created_->usage.cloudVoiceSecondsUsed) + "s as " + jobID);
    entry.contentLeftDevice = true;
    std::vector<TelemetryEvent> entries = ports_.telemetryEvents.value();
    entries.insert(entries.begin(), entry);
    ports_.telemetryEvents.set(entries);
    ports_.context.showStatus("Queued cloud voice job " + jobID.substr(0, 8) + ".");
}

Task<void> CloudDictationHandover::poll() {
    CloudVoiceJobPoll request;
    request.jobID = created_->jobID.str();
    request.sessionID = take_.metadata.sessionID;
    request.processingStartedAt = processingStartedAt_;
    request.targetAppName = configuration_.insertionTarget ? configuration_.insertionTarget->appName
                                                           : std::string("target app");
    request.postProcessingMode = configuration_.settings.postProcessingMode;
    request.insertionTarget = configuration_.insertionTarget;
    request.pendingJob = queued_;
    request.resumedAfterLaunch = false;
    request.authGeneration = configuration_.cloudAuthGeneration;
    (void)co_await queue_.pollAndApplyCloudVoiceJob(std::move(request));
}

void CloudDictationHandover::finish() {
    ports_.reportTakeProgress(sessionID(), {.release = TakeProgress::Release::routeEnded});
    if (!retained_) {
        ports_.removeRecordingFile(take_.path);
    }
}

Task<void> CloudVoiceQueue::handOverCloudDictation(RecordedAudioFile take,
                                                   DictationRecordingConfiguration configuration,
                                                   bool retained) {
    CloudDictationHandover handover(*this, std::move(take), std::move(configuration), retained);
    co_await handover.run();
}

} // namespace murla
