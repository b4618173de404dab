// The local dictation route's two operations, carried out by its flow object, and the word
// estimate every usage event shares.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateHelpers.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/DictationFlow.hpp"
#include "app/state/flows/LocalDictationFlow.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"
#include "base/Unicode.hpp"

#include <utility>

namespace murla {

std::int64_t usageWordEstimate(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (std::size_t index = 0; index < text.size();) {
        const char32_t scalar = unicode::nextScalar(text, index);
        const bool blank = unicode::isWhiteSpace(scalar) || unicode::isLineBreak(scalar);
        if (!blank && !inWord) {
            ++words;
        }
        inWord = !blank;
    }
    return words;
}

Task<bool> MurlaAppState::processAndApplyLocalDictationRecording(
    RecordedAudioFile recording, std::string targetAppName,
    std::optional<DictationPostProcessingMode> postProcessingMode,
    std::optional<ProcessingMode> processingRoute,
    std::optional<DictationSessionSettingsSnapshot> sessionSettings,
    std::optional<DictationInsertionTarget> insertionTarget) {
    return localDictation_->process(std::move(recording), std::move(targetAppName),
                                    postProcessingMode, processingRoute, std::move(sessionSettings),
                                    std::move(insertionTarget));
}

Task<void> MurlaAppState::retryLastLocalDictationPolish() {
    return localDictation_->retryPolish();
}

std::shared_ptr<LocalDictationFlow> MurlaAppState::makeLocalDictation(const FlowContext& context) {
    return LocalDictationFlow::make(LocalDictationFlow::Ports{
        .context = context,
        .dictationState = dictationState,
        .lastDictationResult = lastDictationResult,
        .polishRetryJobID = localDictationPolishRetryJobID,
        .isRetryingPolish = isRetryingLocalDictationPolish,
        .pendingUndo = pendingUndo,
        .parakeetState = parakeetRuntimeState,
        .postProcessingMode = dictationPostProcessingMode,
        .activeMode = activeMode,
        .rewriter = internals_->localTextModelRewriter,
        .dictationInserter = [this] { return services.insertDictationText; },
        .currentStyleProfile = [this] { return currentStyleProfileDocument(); },
        .currentPersonalDictionary = [this] { return currentPersonalDictionaryDocument(); },
        .dictationModels =
            [this](DictationPostProcessingMode mode, ProcessingMode route) {
                return localModels_->selectedLocalDictationModelContexts(mode, route);
            },
        .hybridTranscriber = [this] { return localModels_->hybridSpeechTranscriber(); },
        .whisperTranscriber = [this] { return localModels_->localWhisperTranscriber(); },
        .setParakeetResidentGeneration =
            [this](std::uint64_t generation) {
                localModels_->setParakeetResidentGeneration(generation);
            },
        .reportTakeProgress =
            [this](const Uuid& sessionID, const TakeProgress& progress) {
                dictation_->recordTakeProgress(sessionID, progress);
            },
        .hasActiveDictationSession = [this] { return dictation_->hasActiveDictationSession(); }});
}

} // namespace murla
