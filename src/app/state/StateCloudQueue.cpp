// The cloud dictation queue's one operation the shell calls on the state object: it goes to the
// queue the object owns, made here with its ports.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"

#include <utility>

namespace murla {

Task<void> MurlaAppState::resumePendingCloudVoiceJobs() {
    return cloudVoiceQueue_->resumePendingCloudVoiceJobs();
}

std::shared_ptr<CloudVoiceQueue> MurlaAppState::makeCloudVoiceQueue(const FlowContext& context) {
    return CloudVoiceQueue::make(CloudVoiceQueue::Ports{
        .context = context,
        .store = internals_->pendingCloudVoiceJobStore,
        .dictationState = dictationState,
        .lastDictationResult = lastDictationResult,
        .pendingDictationResults = pendingDictationResults,
        .pendingUndo = pendingUndo,
        .telemetryEvents = telemetryEvents,
        .sessionDocument = cloudSession,
        .lastVoiceSession = lastVoiceSession,
        .authSession = cloudAuthSession,
        .devUnsafeUserID = devUnsafeUserID,
        .apiBaseURL = apiBaseURLString,
        .workspace = workspace(),
        .retryJitter = [this] { return services.cloudVoiceRetryJitter(); },
        .retrySleep =
            [this](std::uint64_t nanoseconds) { return services.cloudVoiceSleep(nanoseconds); },
        .pollSleep =
            [this](std::uint64_t nanoseconds) { return services.cloudVoicePollSleep(nanoseconds); },
        .dictationInserter = [this] { return services.insertDictationText; },
        .authGeneration = [this] { return cloudSession_->accountMark().authGeneration; },
        .authenticatedRequest =
            [this](CloudVoiceQueue::AuthenticatedAttempt attempt) {
                return cloudSession_->performAuthenticatedCloudCall(std::move(attempt));
            },
        .updateLastVoiceSession =
            [this](const std::function<void(VoiceSessionMetadata&)>& edit) {
                dictation_->updateLastVoiceSession(edit);
            },
        .removeRecordingFile =
            [this](const std::filesystem::path& path) { dictation_->removeRecordingFile(path); },
        .hasActiveDictationSession = [this] { return dictation_->hasActiveDictationSession(); },
        .dictationHoldsLoop =
            [this] {
                const auto& recorder = internals_->audioRecorder;
                return dictation_->holdsRecordingConfiguration() ||
                       (recorder && recorder->isRecording.value());
            }});
}

} // namespace murla
