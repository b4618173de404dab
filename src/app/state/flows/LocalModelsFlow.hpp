#pragma once

// The local models at work: which installed model serves rewriting and which a local dictation
// transcribes and polishes with, the rewrite model's warm-up (one load at a time, the latest
// request waiting in one slot), the Parakeet preparation shared by every caller, and the on-device
// transcribers, made on first use and kept.
//
// The state object owns one and forwards the operations the windows call. The flow is handed, in
// its Ports, the settings and the model store it reads, the published values it writes (the
// warm-up state, the Parakeet state, the engine choice) and the status line and activity log as
// function values; what it keeps of its own is the warm-up slot, the preparation in flight, the
// resident Parakeet generation and the transcribers.

#include "app/dictation/LocalDictationModels.hpp"
#include "app/dictation/ParakeetRuntimeState.hpp"
#include "app/inference/LocalSpeechRecognitionEngine.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/AppPaths.hpp"
#include "base/Preferences.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/models/LocalModelResourcePreflight.hpp"
#include "core/models/LocalModelSelectionDecision.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/models/LocalModelWarmup.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace murla {

class HybridSpeechTranscriber;
class LlamaLocalTextModelSessionPool;
class LocalTextModelRewriting;
class LocalWhisperTranscribing;
class ProcessRunner;
class SpeechRecognitionEngine;
class Workspace;

// Why no installed model of the decision's role can be used: the models the release policy
// disables, else those that need more memory than the computer reports, else `installPrompt`.
std::string localModelUnavailableMessage(const LocalModelSelectionDecision& decision,
                                         const std::string& installPrompt);

class LocalModelsFlow final : public std::enable_shared_from_this<LocalModelsFlow> {
public:
    // What the flow reads and writes of the state object.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        ProcessRunner& processRunner;
        // Where the Whisper helper keeps its work files.
        const AppPaths& paths;
        // The model choices, and whether Parakeet was prepared.
        Preferences& defaults;
        // The installed memory the model choice weighs.
        Workspace& workspace;
        const LocalModelStore& store;
        const LocalModelResourcePreflight& preflight;
        // Takes the keep-loaded setting's idle unload.
        LlamaLocalTextModelSessionPool& sessionPool;
        // Loads the rewrite model for a warm-up.
        const std::shared_ptr<LocalTextModelRewriting>& rewriter;
        // Makes the Parakeet engine of the first transcriber; read when it is made.
        const std::function<std::shared_ptr<SpeechRecognitionEngine>()>& makeParakeetEngine;
        // Stands in for the transcriber's Parakeet preparation when set; read at each preparation.
        const std::function<Task<std::uint64_t>()>& prepareParakeetOverride;
        const Published<ProcessingMode>& activeMode;
        const Published<bool>& autoWarmEnabled;
        const Published<LocalRewriteKeepLoadedPolicy>& keepLoadedPolicy;
        Published<LocalModelWarmupState>& warmupState;
        // The last warm-up's demonstration, cleared by each warm-up.
        Published<std::optional<LocalRewriteDemoResult>>& demoResult;
        Published<ParakeetRuntimeState>& parakeetState;
        Published<LocalSpeechRecognitionEngine>& speechEngine;
    };

    static std::shared_ptr<LocalModelsFlow> make(Ports ports);
    LocalModelsFlow(const LocalModelsFlow&) = delete;
    LocalModelsFlow& operator=(const LocalModelsFlow&) = delete;

    // ---- Model choice ------------------------------------------------------------------------

    // The installed rewrite model the settings prefer, weighed against this computer's memory;
    // throws what reading the model manifest throws.
    LocalModelSelectionDecision selectedLocalRewriteModelDecision() const;
    // Throws LocalModelResourcePreflightError when the machine has too little memory.
    void checkLocalModelMemory(const LocalModelRecord& record) const;

    // The rewrite model a warm-up loads and its file; throws when Local is not the mode, the
    // machine cannot run it, none is installed or (with `validateMemory`) memory is short.
    std::pair<LocalModelRecord, std::filesystem::path>
    selectedLocalRewriteModelContext(bool userInitiated, bool validateMemory) const;
    bool isCurrentSelectedRewriteRecord(const LocalModelRecord& record) const;
    LocalModelSelectionDecision selectedLocalTranscriptionModelDecision() const;
    // The models a local dictation will use, or the reason it cannot start (MurlaAppError,
    // LocalModelResourcePreflightError, or what reading the model manifest throws).
    LocalDictationModelContexts
    selectedLocalDictationModelContexts(DictationPostProcessingMode postProcessingMode,
                                        ProcessingMode processingRoute) const;

    // ---- Rewrite model warm-up ---------------------------------------------------------------

    // Gives the shared session pool the idle unload of the keep-loaded setting.
    void applyLocalRewriteKeepLoadedPolicy();
    bool shouldSkipAutomaticWarmupBecauseDisabled(const LocalModelWarmupRequest& request);
    // Never throws (cancellation aside); reports through localModelWarmupState.
    Task<void> performLocalRewriteModelWarmup(LocalModelWarmupRequest request);
    // While a warm-up loads, the request waits in the one pending slot (the latest wins);
    // otherwise it runs, followed by every request that arrived meanwhile.
    Task<void> requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger);
    // The same, started on the main thread without waiting.
    void requestLocalRewriteModelWarmupSoon(LocalModelWarmupTrigger trigger);
    // Drops a warm-up request waiting for the running one.
    void forgetPendingWarmup() { pendingLocalModelWarmupRequest.reset(); }

    // ---- Parakeet and the transcribers -------------------------------------------------------

    // Loads the Parakeet model (downloading it when needed) and remembers that it was prepared;
    // on failure the state says why and the error is thrown. Callers that overlap share one
    // preparation and its outcome.
    Task<void> ensureParakeetReadyForDictation();
    // The on-device transcriber (Parakeet, with the Whisper helper as its fallback), made on the
    // first call and kept.
    std::shared_ptr<HybridSpeechTranscriber> hybridSpeechTranscriber();
    // The transcriber of local dictation: unless one was set, the first read stores the hybrid
    // transcriber in this role.
    std::shared_ptr<LocalWhisperTranscribing> localWhisperTranscriber();
    void setLocalWhisperTranscriber(std::shared_ptr<LocalWhisperTranscribing> transcriber);
    // The hybrid transcriber unloaded the Parakeet model of `generation` after idling: a model
    // that was ready stays on disk but is no longer loaded.
    void handleParakeetIdleUnload(std::uint64_t generation);
    // The dictation pipeline made the Parakeet model of `generation` resident.
    void setParakeetResidentGeneration(std::uint64_t generation) {
        parakeetResidentGeneration = generation;
    }

private:
    friend struct MurlaAppStateTestAccess;

    explicit LocalModelsFlow(Ports ports) : ports_(std::move(ports)) {}

    static Task<std::uint64_t> runParakeetPreparation(FlowGuard<LocalModelsFlow> guard);
    static Task<void> runLocalRewriteModelWarmup(FlowGuard<LocalModelsFlow> guard,
                                                 LocalModelWarmupRequest request);
    static Task<void> runLocalRewriteModelWarmupRequest(FlowGuard<LocalModelsFlow> guard,
                                                        LocalModelWarmupTrigger trigger);

    Ports ports_;
    // The Parakeet preparation in flight, shared by every caller.
    std::optional<TaskHandle<std::uint64_t>> parakeetPreparation;
    // The request that waits for the running warm-up; the latest wins.
    std::optional<LocalModelWarmupRequest> pendingLocalModelWarmupRequest;
    // Generation of the Parakeet model the dictation pipeline last made resident.
    std::optional<std::uint64_t> parakeetResidentGeneration;
    std::shared_ptr<HybridSpeechTranscriber> hybridSpeechTranscriber_;
    std::shared_ptr<LocalWhisperTranscribing> localWhisperTranscriber_;
};

} // namespace murla
