// The cloud dictation queue's one operation the shell calls on the state object: it goes to the
// queue the object owns, made here with its ports.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"

#include <utility>

namespace murla {

// Forwards the resume call to the queue and returns its task, so cloudVoiceQueue_ must be set
// before the first call. The factory below ties that queue to the state through a set of ports:
// some members and values are passed directly, while questions to the services, the cloud session
// and the dictation flow go through callbacks. Each callback looks its target up when it runs, not
// when the queue is built.
Task<void> MurlaAppState::resumePendingCloudVoiceJobs() {
    return cloudVoiceQueue_->resumePendingCloudVoiceJobs();
}

// The callbacks capture the state by reference and do not keep it alive, so none may run after the
// state is gone. internals_ is read at once and must already exist here, while cloudSession_ and
// dictation_ are needed only when a callback uses them.
std::shared_ptr<CloudVoiceQueue>
MurlaAppState::Construction::makeCloudVoiceQueue(MurlaAppState& state, const FlowContext& context) {
    return CloudVoiceQueue::make(CloudVoiceQueue::Ports{
        .context = context,
        .store = state.internals_->pendingCloudVoiceJobStore,
        .lastDictationResult = state.lastDictationResult,
        .pendingDictationResults = state.pendingDictationResults,
        .pendingUndo = state.pendingUndo,
        .telemetryEvents = state.telemetryEvents,
        .sessionDocument = state.cloudSession,
        .lastVoiceSession = state.lastVoiceSession,
        .authSession = state.cloudAuthSession,
        .devUnsafeUserID = state.devUnsafeUserID,
        .apiBaseURL = state.apiBaseURLString,
        .workspace = state.workspace(),
        .retryJitter = [&state] { return state.services.cloudVoiceRetryJitter(); },
        .retrySleep =
            [&state](std::uint64_t nanoseconds) {
                return state.services.cloudVoiceSleep(nanoseconds);
            },
        .pollSleep =
            [&state](std::uint64_t nanoseconds) {
                return state.services.cloudVoicePollSleep(nanoseconds);
            },
        .dictationInserter = [&state] { return state.services.insertDictationText; },
        .authGeneration = [&state] { return state.cloudSession_->accountMark().authGeneration; },
        .authenticatedRequest =
            [&state](CloudVoiceQueue::AuthenticatedAttempt attempt) {
                return state.cloudSession_->performAuthenticatedCloudCall(std::move(attempt));
            },
        .reportTakeProgress =
            [&state](const std::optional<Uuid>& sessionID, const TakeProgress& progress) {
                state.dictation_->recordTakeProgress(sessionID, progress);
            },
        .removeRecordingFile =
            [&state](const std::filesystem::path& path) {
                state.dictation_->removeRecordingFile(path);
            },
        .hasActiveDictationSession =
            [&state] { return state.dictation_->hasActiveDictationSession(); }});
}

} // namespace murla
