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

Task<void> MurlaAppState::toggleDictation() {
    return dictation_->toggleDictation();
}

void MurlaAppState::requestToggleDictation() {
    // Fire and forget: the flow holds the state object itself until it ends.
    (void)spawn(mainThread(), toggleDictation());
}

bool MurlaAppState::hasActiveDictationSession() const {
    return dictation_->hasActiveDictationSession();
}

void MurlaAppState::endDictationAfterRecorderFailure(const std::string& message) {
    dictation_->endDictationAfterRecorderFailure(message);
}

std::shared_ptr<DictationFlow> MurlaAppState::makeDictation(const FlowContext& context) {
    return DictationFlow::make(DictationFlow::Ports{
        .context = context,
        .recorder = internals_->audioRecorder,
        .historyStore = internals_->voiceSessionHistoryStore,
        .activeMode = activeMode,
        .postProcessingMode = dictationPostProcessingMode,
        .language = dictationLanguage,
        .activeStyleProfileID = activeStyleProfileID,
        .activeStyleProfileRevision = activeStyleProfileRevision,
        .historyEnabled = voiceHistoryEnabled,
        .audioRetentionEnabled = voiceAudioRetentionEnabled,
        .historyRetentionDays = voiceHistoryRetentionDays,
        .apiBaseURL = apiBaseURLString,
        .devUnsafeUserID = devUnsafeUserID,
        .authSession = cloudAuthSession,
        .dictationState = dictationState,
        .lastVoiceSession = lastVoiceSession,
        .voiceSessionHistory = voiceSessionHistory,
        .sessionDocument = cloudSession,
        .accessibility = accessibility(),
        .workspace = workspace(),
        .preflightOverride = [this] { return services.dictationPreflightOverride; },
        .applicationAtPress =
            [this](std::function<void(const RunningApplication&)> readFront) {
                return frontmost_->readAtPress(std::move(readFront));
            },
        .personalDictionary = [this] { return currentPersonalDictionaryDocument(); },
        .styleProfile =
            [this](std::optional<std::string_view> targetBundleID,
                   std::optional<std::string_view> localeIdentifier) {
                return activeRewriteStyleProfileDocument(targetBundleID, localeIdentifier);
            },
        .localModelContexts =
            [this](DictationPostProcessingMode postProcessingMode, ProcessingMode route) {
                return localModels_->selectedLocalDictationModelContexts(postProcessingMode, route);
            },
        .prepareParakeet = [this] { return localModels_->ensureParakeetReadyForDictation(); },
        .historyRetentionStored = [this] { return preferences_->voiceHistoryRetentionStored(); },
        .accountSettingsReadyForCloud =
            [this](const CloudAuthSession& session) {
                return accountSettingsSync_->isReadyForCloud(session);
            },
        .authGeneration = [this] { return cloudSession_->accountMark().authGeneration; },
        .bearerToken = [this] { return cloudSession_->bearerToken(); },
        .authenticatedRequest =
            [this](DictationFlow::SessionAttempt attempt) {
                return cloudSession_->performAuthenticatedCloudRequest(std::move(attempt));
            },
        .cloudVoice = *cloudVoiceQueue_,
        .processLocalTake =
            [this](RecordedAudioFile take, std::string targetAppName,
                   std::optional<DictationPostProcessingMode> postProcessingMode,
                   std::optional<ProcessingMode> processingRoute,
                   std::optional<DictationSessionSettingsSnapshot> sessionSettings,
                   std::optional<DictationInsertionTarget> insertionTarget) {
                return localDictation_->process(
                    std::move(take), std::move(targetAppName), postProcessingMode, processingRoute,
                    std::move(sessionSettings), std::move(insertionTarget));
            }});
}

} // namespace murla
