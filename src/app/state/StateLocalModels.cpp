// Which installed local model serves rewriting, the progress line that names it, and the Parakeet
// model's source; the warm-up and the preparation themselves are the local models' flow.

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/LocalModelsFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/async/TaskHandle.hpp"

#include <string>

namespace murla {

namespace {

using state_flow::kParakeetPreparedKey;

} // namespace

LocalModelSelectionDecision MurlaAppState::selectedLocalRewriteModelDecision() const {
    return localModels_->selectedLocalRewriteModelDecision();
}

// The progress line of a writing action being prepared: "Preparing cloud preview..." in
// Cloud, else "Preparing <selected rewrite model> locally..." ("local model" when none can be
// selected). Never throws.
std::string MurlaAppState::rewriteProgressMessage() const {
    if (activeMode.value() == ProcessingMode::cloud) {
        return "Preparing cloud preview...";
    }
    std::string model = "local model";
    try {
        if (const auto decision = selectedLocalRewriteModelDecision(); decision.record) {
            model = decision.record->id.str();
        }
    } catch (const std::exception&) {
        // An unreadable manifest names no model; the line still says what is happening.
    }
    return "Preparing " + model + " locally...";
}

void MurlaAppState::checkLocalModelMemory(const LocalModelRecord& record) const {
    localModels_->checkLocalModelMemory(record);
}

Task<void> MurlaAppState::requestLocalModelWarmup(LocalModelWarmupTrigger trigger) {
    return requestLocalRewriteModelWarmup(trigger);
}

Task<void> MurlaAppState::revalidatePersistedParakeetIfNeeded() {
    if (localSpeechRecognitionEngine.value() != LocalSpeechRecognitionEngine::parakeet ||
        parakeetRuntimeState.value().kind() != ParakeetRuntimeState::Kind::cacheCandidate) {
        co_return;
    }
    try {
        co_await ensureParakeetReadyForDictation();
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // The state shows the failure; launching goes on.
    }
}

Task<void> MurlaAppState::unloadParakeet() {
    auto transcriber = localModels_->hybridSpeechTranscriber();
    Task<void> unload = transcriber->unload();
    co_await std::move(unload);
    using Kind = ParakeetRuntimeState::Kind;
    const Kind kind = parakeetRuntimeState.value().kind();
    if (kind == Kind::ready || kind == Kind::cached) {
        parakeetRuntimeState.set(ParakeetRuntimeState::cached());
    }
}

std::string MurlaAppState::parakeetModelSourceText() const {
    return standardDefaults().text(ParakeetModelSetting::kSourceKey).value_or("");
}

std::string MurlaAppState::parakeetModelSHA256Text() const {
    return standardDefaults().text(ParakeetModelSetting::kSHA256Key).value_or("");
}

// Saves both as typed (the engine judges them when it next prepares). Naming another model
// unloads a loaded one, so that the next preparation loads the new one.
void MurlaAppState::setParakeetModelSource(const std::string& source, const std::string& sha256) {
    const ParakeetModelSetting before = ParakeetModelSetting::load(standardDefaults());
    savePreference(standardDefaults(), ParakeetModelSetting::kSourceKey, source);
    savePreference(standardDefaults(), ParakeetModelSetting::kSHA256Key, sha256);
    if (ParakeetModelSetting::load(standardDefaults()) == before) {
        return;
    }
    // What was prepared, loaded or kept came from the old source: the new one has to be
    // prepared before Parakeet counts as ready again.
    using Kind = ParakeetRuntimeState::Kind;
    const Kind kind = parakeetRuntimeState.value().kind();
    if (kind == Kind::ready) {
        spawn(mainThread(), unloadParakeet());
    }
    if (kind == Kind::ready || kind == Kind::cached || kind == Kind::cacheCandidate) {
        parakeetRuntimeState.set(ParakeetRuntimeState::notPrepared());
        removePreference(standardDefaults(), kParakeetPreparedKey);
    }
}

Task<void> MurlaAppState::requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger) {
    return localModels_->requestLocalRewriteModelWarmup(trigger);
}

Task<void> MurlaAppState::ensureParakeetReadyForDictation() {
    return localModels_->ensureParakeetReadyForDictation();
}

std::shared_ptr<LocalModelsFlow>
MurlaAppState::Construction::makeLocalModels(MurlaAppState& state, const FlowContext& context) {
    return LocalModelsFlow::make(LocalModelsFlow::Ports{
        .context = context,
        .processRunner = state.processRunner(),
        .paths = state.paths(),
        .defaults = state.standardDefaults(),
        .workspace = state.workspace(),
        .store = state.internals_->localModelStore,
        .preflight = state.internals_->localModelResourcePreflight,
        .sessionPool = state.internals_->localTextModelSessionPool,
        .rewriter = state.internals_->localTextModelRewriter,
        .makeParakeetEngine = state.internals_->makeParakeetEngine,
        .prepareParakeetOverride = state.services.prepareParakeetForDictationOverride,
        .activeMode = state.activeMode,
        .autoWarmEnabled = state.localRewriteAutoWarmEnabled,
        .keepLoadedPolicy = state.localRewriteKeepLoadedPolicy,
        .warmupState = state.localModelWarmupState,
        .demoResult = state.localRewriteDemoResult,
        .parakeetState = state.parakeetRuntimeState,
        .speechEngine = state.localSpeechRecognitionEngine});
}

// Unless the composition root gave one, Parakeet's engine is made at first use, with the model
// the settings name then.
void MurlaAppState::Construction::installParakeetEngineFactory(MurlaAppState& state,
                                                               const Collaborators& collaborators) {
    if (state.internals_->makeParakeetEngine) {
        return;
    }
    state.internals_->makeParakeetEngine = [&state, downloaderFactory =
                                                        collaborators.modelDownloaderFactory] {
        ParakeetEngineOptions options;
        options.cacheDirectory = ParakeetEngineOptions::defaultCacheDirectory(state.paths());
        options.downloaderFactory = downloaderFactory;
        options.currentSetting = [&defaults = state.standardDefaults()] {
            return ParakeetModelSetting::load(defaults);
        };
        return std::make_shared<ParakeetSpeechEngine>(
            ParakeetModelSetting::load(state.standardDefaults()), state.blockingExecutor(),
            std::move(options));
    };
}

} // namespace murla
