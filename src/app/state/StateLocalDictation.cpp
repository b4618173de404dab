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

// Counts the words a usage event carries, hands local dictation work to the flow behind
// localDictation_, and builds that flow from the state object. The two task methods choose no
// defaults and keep no state: they pass their arguments on and return the flow's own task. The
// flow is given the state's properties directly, while models, transcribers and progress go
// through closures that look up the sibling flows localModels_ and dictation_ when they are
// called.
std::int64_t usageWordEstimate(std::string_view text) {
    std::int64_t words = 0;
    bool inWord = false;
    for (std::size_t index = 0; index < text.size();) {
        // The loop header has no step because nextScalar moves index past the scalar it returns,
        // so a character of several bytes is judged once and whole.
        const char32_t scalar = unicode::nextScalar(text, index);
        const bool blank = unicode::isWhiteSpace(scalar) || unicode::isLineBreak(scalar);
        // A word counts at its first character: "hi  there" adds one at "h" and one at "t", giving
        // 2, however long the gap. Empty or blank text gives 0.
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
    // The two modes go on as optionals, so a missing one reaches the flow as missing.
    return localDictation_->process(std::move(recording), std::move(targetAppName),
                                    postProcessingMode, processingRoute, std::move(sessionSettings),
                                    std::move(insertionTarget));
}

Task<void> MurlaAppState::retryLastLocalDictationPolish() {
    return localDictation_->retryPolish();
}

std::shared_ptr<LocalDictationFlow>
MurlaAppState::Construction::makeLocalDictation(MurlaAppState& state, const FlowContext& context) {
    // The closures capture the state by reference, so the state has to be alive whenever the flow
    // calls one.
    return LocalDictationFlow::make(LocalDictationFlow::Ports{
        .context = context,
        .lastDictationResult = state.lastDictationResult,
        .polishRetryJobID = state.localDictationPolishRetryJobID,
        .isRetryingPolish = state.isRetryingLocalDictationPolish,
        .pendingUndo = state.pendingUndo,
        .parakeetState = state.parakeetRuntimeState,
        .postProcessingMode = state.dictationPostProcessingMode,
        .activeMode = state.activeMode,
        .rewriter = state.internals_->localTextModelRewriter,
        .dictationInserter = [&state] { return state.services.insertDictationText; },
        .currentStyleProfile = [&state] { return state.currentStyleProfileDocument(); },
        .currentPersonalDictionary = [&state] { return state.currentPersonalDictionaryDocument(); },
        .dictationModels =
            [&state](DictationPostProcessingMode mode, ProcessingMode route) {
                // localModels_ is reached through the state at call time, so building this flow
                // does not touch its sibling.
                return state.localModels_->selectedLocalDictationModelContexts(mode, route);
            },
        .hybridTranscriber = [&state] { return state.localModels_->hybridSpeechTranscriber(); },
        .whisperTranscriber = [&state] { return state.localModels_->localWhisperTranscriber(); },
        .setParakeetResidentGeneration =
            [&state](std::uint64_t generation) {
                state.localModels_->setParakeetResidentGeneration(generation);
            },
        .reportTakeProgress =
            [&state](const Uuid& sessionID, const TakeProgress& progress) {
                state.dictation_->recordTakeProgress(sessionID, progress);
            },
        .hasActiveDictationSession =
            [&state] { return state.dictation_->hasActiveDictationSession(); }});
}

} // namespace murla
