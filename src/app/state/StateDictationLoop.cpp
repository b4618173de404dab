// The dictation loop's operations, forwarded to its flow, made here with its ports.

#include "app/state/FrontmostApplication.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/DictationFlow.hpp"
#include "app/state/flows/LocalDictationFlow.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"

#include <utility>

namespace murla {

// Hands the flow's own task back instead of awaiting it here, so the caller chooses between
// awaiting it and spawning it as `requestToggleDictation` does.
Task<void> MurlaAppState::toggleDictation() {
    return dictation_->toggleDictation();
}

// For callers that cannot await. The result of `spawn` is dropped, so the caller learns neither
// when the toggle ends nor how.
void MurlaAppState::requestToggleDictation() {
    // Fire and forget: the flow holds the state object itself until it ends.
    (void)spawn(mainThread(), toggleDictation());
}

// Asked of the flow on each call; the state object keeps no second flag that could disagree with
// it.
bool MurlaAppState::hasActiveDictationSession() const {
    return dictation_->hasActiveDictationSession();
}

// Forwarded within the caller's own turn, with no task spawned here, unlike
// `requestToggleDictation`.
void MurlaAppState::endDictationAfterRecorderFailure(const std::string& message) {
    dictation_->endDictationAfterRecorderFailure(message);
}

// Wires the flow to the state object. The lambdas capture `state` by plain reference and follow
// its members only when called, so they do not keep it alive and must not run after it is gone.
// The same delay means `localModels_` or `localDictation_` may still be unset while this runs,
// provided nothing calls their lambdas yet. `internals_` and `cloudVoiceQueue_` are dereferenced
// at once and must exist before this call.
std::shared_ptr<DictationFlow>
MurlaAppState::Construction::makeDictation(MurlaAppState& state, const FlowContext& context) {
    return DictationFlow::make(DictationFlow::Ports{
        .context = context,
        .recorder = state.internals_->audioRecorder,
        .historyStore = state.internals_->voiceSessionHistoryStore,
        .activeMode = state.activeMode,
        .postProcessingMode = state.dictationPostProcessingMode,
        .language = state.dictationLanguage,
        .activeStyleProfileID = state.activeStyleProfileID,
        .activeStyleProfileRevision = state.activeStyleProfileRevision,
        .historyEnabled = state.voiceHistoryEnabled,
        .audioRetentionEnabled = state.voiceAudioRetentionEnabled,
        .historyRetentionDays = state.voiceHistoryRetentionDays,
        .apiBaseURL = state.apiBaseURLString,
        .devUnsafeUserID = state.devUnsafeUserID,
        .authSession = state.cloudAuthSession,
        .dictationState = state.dictationState,
        .lastVoiceSession = state.lastVoiceSession,
        .voiceSessionHistory = state.voiceSessionHistory,
        .sessionDocument = state.cloudSession,
        .accessibility = state.accessibility(),
        .workspace = state.workspace(),
        .preflightOverride = [&state] { return state.services.dictationPreflightOverride; },
        .applicationAtPress =
            [&state](std::function<void(const RunningApplication&)> readFront) {
                // The callback is handed over whole to the front-application tracker, which is the
                // part that decides when it has an application to give it.
                return state.frontmost_->readAtPress(std::move(readFront));
            },
        .personalDictionary = [&state] { return state.currentPersonalDictionaryDocument(); },
        .styleProfile =
            [&state](std::optional<std::string_view> targetBundleID,
                     std::optional<std::string_view> localeIdentifier) {
                // Both views are passed on without a copy, so the text behind them must stay alive
                // for the whole call. An absent bundle id or locale arrives as absent.
                return state.activeRewriteStyleProfileDocument(targetBundleID, localeIdentifier);
            },
        .localModelContexts =
            [&state](DictationPostProcessingMode postProcessingMode, ProcessingMode route) {
                // Mode and route come from the caller rather than from the state's current
                // settings, so the contexts match the dictation being asked about even if a
                // setting has changed since.
                return state.localModels_->selectedLocalDictationModelContexts(postProcessingMode,
                                                                               route);
            },
        .prepareParakeet =
            [&state] { return state.localModels_->ensureParakeetReadyForDictation(); },
        .historyRetentionStored =
            [&state] { return state.preferences_->voiceHistoryRetentionStored(); },
        .accountSettingsReadyForCloud =
            [&state](const CloudAuthSession& session) {
                // Judges the session the flow passes in, not whichever one the state holds at that
                // moment.
                return state.accountSettingsSync_->isReadyForCloud(session);
            },
        .authGeneration = [&state] { return state.cloudSession_->accountMark().authGeneration; },
        .bearerToken = [&state] { return state.cloudSession_->bearerToken(); },
        .authenticatedRequest =
            [&state](DictationFlow::SessionAttempt attempt) {
                // The attempt is moved into the cloud session, which runs it as an authenticated
                // request; the flow's copy is spent after this call.
                return state.cloudSession_->performAuthenticatedCloudRequest(std::move(attempt));
            },
        .cloudVoice = *state.cloudVoiceQueue_,
        .processLocalTake =
            [&state](RecordedAudioFile take, std::string targetAppName,
                     std::optional<DictationPostProcessingMode> postProcessingMode,
                     std::optional<ProcessingMode> processingRoute,
                     std::optional<DictationSessionSettingsSnapshot> sessionSettings,
                     std::optional<DictationInsertionTarget> insertionTarget) {
                // The take, its settings snapshot and its insertion target travel together into
                // the local flow. Optional values are passed as they are: nothing is filled in
                // here from the current settings, so an absent one must be handled by `process`.
                return state.localDictation_->process(
                    std::move(take), std::move(targetAppName), postProcessingMode, processingRoute,
                    std::move(sessionSettings), std::move(insertionTarget));
            }});
}

} // namespace murla
