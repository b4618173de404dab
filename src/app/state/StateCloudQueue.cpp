// The cloud dictation queue's operations, as the rest of the application calls them on the state
// object: each goes to the queue the object owns.

#include "app/state/MurlaAppState.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"

#include <utility>

namespace murla {

CloudVoiceOwnerScope MurlaAppState::cloudVoiceOwnerScope(const CloudAuthSession& session) {
    return CloudVoiceQueue::cloudVoiceOwnerScope(session);
}

std::optional<CloudVoiceOwnerScope> MurlaAppState::currentCloudVoiceOwnerScope() const {
    return cloudVoiceQueue_->currentCloudVoiceOwnerScope();
}

CloudVoiceOwnerScope MurlaAppState::requiredCloudVoiceOwnerScope(
    const DictationSessionSettingsSnapshot& settings) const {
    return cloudVoiceQueue_->requiredCloudVoiceOwnerScope(settings);
}

void MurlaAppState::cancelPendingCloudVoiceOperations() {
    cloudVoiceQueue_->cancelPendingCloudVoiceOperations();
}

TaskHandle<bool> MurlaAppState::purgePendingCloudVoiceScope(const CloudVoiceOwnerScope& scope) {
    return cloudVoiceQueue_->purgePendingCloudVoiceScope(scope);
}

void MurlaAppState::reconcilePendingCloudVoiceOwnerScope(
    const std::optional<CloudVoiceOwnerScope>& scope) {
    cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(scope);
}

void MurlaAppState::finishPendingCloudVoiceForegroundOperation(const Uuid& id) {
    cloudVoiceQueue_->finishPendingCloudVoiceForegroundOperation(id);
}

Task<PendingCloudVoiceJob>
MurlaAppState::preparePendingCloudVoiceJob(RecordedAudioFile recording,
                                           DictationRecordingConfiguration configuration,
                                           std::optional<FileLock>* claim) {
    return cloudVoiceQueue_->preparePendingCloudVoiceJob(std::move(recording),
                                                         std::move(configuration), claim);
}

Task<CloudVoiceJobCreateResponse>
MurlaAppState::queueCloudVoiceJob(PendingCloudVoiceJob job, CloudVoiceOwnerScope ownerScope,
                                  std::uint64_t authGeneration,
                                  std::optional<std::string> developmentUserID) {
    return cloudVoiceQueue_->queueCloudVoiceJob(std::move(job), std::move(ownerScope),
                                                authGeneration, std::move(developmentUserID));
}

Task<bool> MurlaAppState::pollAndApplyCloudVoiceJob(CloudVoiceJobPoll poll) {
    return cloudVoiceQueue_->pollAndApplyCloudVoiceJob(std::move(poll));
}

std::optional<DictationResult>
MurlaAppState::failedCloudVoiceRawTranscriptFallback(const CloudVoiceJobStatusResponse& status,
                                                     DictationPostProcessingMode requestedMode) {
    return CloudVoiceQueue::failedCloudVoiceRawTranscriptFallback(status, requestedMode);
}

DictationResult MurlaAppState::dictationResult(const PendingCloudVoiceJob& job) {
    return CloudVoiceQueue::dictationResult(job);
}

void MurlaAppState::presentDictationResult(const DictationResult& result, bool durable) {
    cloudVoiceQueue_->presentDictationResult(result, durable);
}

void MurlaAppState::updateCloudVoiceQuotaRemaining(std::int64_t seconds) {
    cloudVoiceQueue_->updateCloudVoiceQuotaRemaining(seconds);
}

std::uint64_t MurlaAppState::cloudVoiceRetryDelayNanoseconds(const std::exception_ptr& error,
                                                             std::int64_t attempts) {
    return cloudVoiceQueue_->cloudVoiceRetryDelayNanoseconds(error, attempts);
}

void MurlaAppState::schedulePendingCloudVoiceRetry(const CloudVoiceOwnerScope& ownerScope,
                                                   std::optional<Timestamp> at) {
    cloudVoiceQueue_->schedulePendingCloudVoiceRetry(ownerScope, at);
}

Task<void> MurlaAppState::resumePendingCloudVoiceJobs() {
    return cloudVoiceQueue_->resumePendingCloudVoiceJobs();
}

} // namespace murla
