// The cloud route of a stopped take, as the dictation loop hands it over: the take is staged and
// made a cloud job while the loop shows the upload, then the job is polled to its end. A failure
// says what became of the recording: discarded, or kept for an automatic retry.

#include "app/state/flows/CloudVoiceQueue.hpp"

#include "app/dictation/CloudVoiceErrors.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <utility>

namespace murla {

Task<void> CloudVoiceQueue::handOverCloudDictation(RecordedAudioFile take,
                                                 DictationRecordingConfiguration configuration,
                                                 bool retained) {
    const std::string targetAppName = configuration.insertionTarget
                                          ? configuration.insertionTarget->appName
                                          : std::string("target app");
    const std::filesystem::path file = take.path;
    const Uuid sessionID = take.metadata.sessionID;
    state_.dictationState.set(DictationLoopState::processing(DictationProcessingStage::uploading));
    state_.updateLastVoiceSession(
        [](VoiceSessionMetadata& record) { record.status = VoiceSessionStatus::uploading; });
    const Timestamp processingStartedAt = state_.services.currentDate();

    bool staging = true;
    std::exception_ptr failure;
    // Held until this hand-over ends, whichever way: another copy of the program on the same
    // folders leaves the job alone meanwhile.
    std::optional<FileLock> claim;
    std::optional<PendingCloudVoiceJob> staged;
    std::optional<CloudVoiceJobCreateResponse> created;
    std::optional<PendingCloudVoiceJob> queued;
    try {
        staged = co_await preparePendingCloudVoiceJob(take, configuration, &claim);
        staging = false;
        {
            UsageLedgerEvent event;
            event.id = Uuid::random();
            event.date = state_.services.currentDate();
            event.kind = "cloud_voice.upload.start";
            event.mode = ProcessingMode::cloud;
            state_.recordUsage(UsageLedgerEvent::make(event));
        }
        const CloudVoiceOwnerScope owner = requiredCloudVoiceOwnerScope(configuration.settings);
        created = co_await queueCloudVoiceJob(*staged, owner, configuration.cloudAuthGeneration,
                                              configuration.developmentUserID);
        const CloudVoiceOwnerScope stillOwner =
            requiredCloudVoiceOwnerScope(configuration.settings);
        const std::vector<PendingCloudVoiceJob> stored =
            co_await loadPendingCloudVoiceJobs(stillOwner);
        const auto found = std::ranges::find_if(stored, [&staged](const PendingCloudVoiceJob& job) {
            return job.clientRequestID == staged->clientRequestID;
        });
        if (found != stored.end()) {
            queued = *found;
        } else {
            queued = *staged;
            queued->cloudJobID = created->jobID;
            queued->stage = PendingCloudVoiceJobStage::queued;
        }
    } catch (...) {
        failure = std::current_exception();
    }

    if (failure) {
        const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
        const bool ownerChanged = isCancelled() ||
                                  state_.cloudAuthGeneration != configuration.cloudAuthGeneration ||
                                  !configuration.settings.ownerScope || !current ||
                                  current->id() != configuration.settings.ownerScope->id();
        const bool disabled = isCloudAIHardDisabledError(failure);
        const bool discarded = staging || ownerChanged || disabled;
        state_.updateLastVoiceSession([discarded](VoiceSessionMetadata& record) {
            record.status =
                discarded ? VoiceSessionStatus::failed : VoiceSessionStatus::stillProcessing;
        });
        const std::string errorClass = MurlaAppState::usageErrorClass(failure);
        {
            UsageLedgerEvent event;
            event.id = Uuid::random();
            event.date = state_.services.currentDate();
            event.kind = "cloud_voice.job.error";
            event.mode = ProcessingMode::cloud;
            event.contentLeftDevice = cloudVoiceRequestContentLeftDevice(failure);
            event.errorClass = errorClass;
            state_.recordUsage(UsageLedgerEvent::make(event));
        }
        bool cancelled = false;
        try {
            std::rethrow_exception(failure);
        } catch (const CancellationError&) {
            cancelled = true;
        } catch (...) {
        }
        if (disabled) {
            state_.showStatus("Cloud AI processing is disabled. The recording was discarded and will not "
                       "retry.");
        } else if ((staging || ownerChanged) && cancelled) {
            state_.showStatus("Cloud account changed. This recording was not uploaded.");
        } else if (staging || ownerChanged) {
            state_.showStatus("Could not securely save cloud dictation; the recording was discarded: " +
                       state_flow::describeFailure(failure));
        } else if (isRetryableCloudVoiceError(failure)) {
            UsageLedgerEvent event;
            event.id = Uuid::random();
            event.date = state_.services.currentDate();
            event.kind = "cloud_voice.retry.scheduled";
            event.mode = ProcessingMode::cloud;
            event.errorClass = errorClass;
            state_.recordUsage(UsageLedgerEvent::make(event));
            state_.showStatus("Cloud dictation is saved securely and will retry automatically.");
        } else {
            state_.showStatus("Cloud dictation is saved securely but could not continue: " +
                       state_flow::describeFailure(failure));
        }
        state_.dictationState.set(DictationLoopState::idle());
        if (!retained) {
            state_.removeRecordingFile(file);
        }
        co_return;
    }

    const std::string jobID = created->jobID.str();
    const std::int64_t uploadLatency = std::chrono::duration_cast<std::chrono::milliseconds>(
                                           state_.services.currentDate() - processingStartedAt)
                                           .count();
    state_.updateLastVoiceSession([&jobID, uploadLatency](VoiceSessionMetadata& record) {
        record.status = VoiceSessionStatus::queued;
        record.cloudJobID = Text(jobID);
        record.uploadLatencyMilliseconds = uploadLatency;
    });
    {
        UsageLedgerEvent event;
        event.id = Uuid::random();
        event.date = state_.services.currentDate();
        event.kind = "cloud_voice.job.create";
        event.mode = ProcessingMode::cloud;
        event.contentLeftDevice = true;
        event.cloudVoiceSeconds = created->usage.cloudVoiceSecondsUsed;
        event.latencyBucket = UsageLedgerEvent::latencyBucketFor(uploadLatency);
        UsageQuotaRemaining remaining;
        remaining.cloudVoiceSeconds = created->usage.cloudVoiceSecondsRemaining;
        event.quotaRemaining = remaining;
        state_.recordUsage(UsageLedgerEvent::make(event));
    }
    {
        TelemetryEvent entry;
        entry.id = Uuid::random();
        entry.date = state_.services.currentDate();
        entry.kind = "cloud_voice.job.create";
        entry.summary = Text("Queued " + std::to_string(created->usage.cloudVoiceSecondsUsed) +
                             "s as " + jobID);
        entry.contentLeftDevice = true;
        std::vector<TelemetryEvent> entries = state_.telemetryEvents.value();
        entries.insert(entries.begin(), entry);
        state_.telemetryEvents.set(entries);
    }
    state_.showStatus("Queued cloud voice job " + jobID.substr(0, 8) + ".");

    CloudVoiceJobPoll poll;
    poll.jobID = jobID;
    poll.sessionID = sessionID;
    poll.processingStartedAt = processingStartedAt;
    poll.targetAppName = targetAppName;
    poll.postProcessingMode = configuration.settings.postProcessingMode;
    poll.insertionTarget = configuration.insertionTarget;
    poll.pendingJob = queued;
    poll.resumedAfterLaunch = false;
    poll.authGeneration = configuration.cloudAuthGeneration;
    auto polling = pollAndApplyCloudVoiceJob(std::move(poll));
    (void)co_await std::move(polling);
    state_.dictationState.set(DictationLoopState::idle());
    if (!retained) {
        state_.removeRecordingFile(file);
    }
}

} // namespace murla
