#pragma once

// The local models at work: which installed model a local dictation transcribes and polishes
// with, the rewrite model's warm-up (one load at a time, the latest request waiting in one slot),
// the Parakeet preparation shared by every caller, and the on-device transcribers, made on first
// use and kept.
//
// The state object owns one and forwards the operations the windows call. The flow reads the
// settings and the model store the state object holds and writes its published surface (the
// warm-up state, the Parakeet state, the engine choice, the status line and the activity log),
// so it works on the state object itself; what it keeps of its own is the warm-up slot, the
// preparation in flight, the resident Parakeet generation and the transcribers.

#include "app/dictation/LocalDictationModels.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/models/LocalModelSelectionDecision.hpp"
#include "core/models/LocalModelWarmup.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace murla {

class MurlaAppState;
class HybridSpeechTranscriber;
class LocalWhisperTranscribing;

// Why no installed model of the decision's role can be used: the models the release policy
// disables, else those that need more memory than the computer reports, else `installPrompt`.
std::string localModelUnavailableMessage(const LocalModelSelectionDecision& decision,
                                         const std::string& installPrompt);

class LocalModelsFlow {
public:
    explicit LocalModelsFlow(MurlaAppState& state) : state_(state) {}
    LocalModelsFlow(const LocalModelsFlow&) = delete;
    LocalModelsFlow& operator=(const LocalModelsFlow&) = delete;

    // ---- Model choice ------------------------------------------------------------------------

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

    static Task<std::uint64_t> runParakeetPreparation(std::weak_ptr<MurlaAppState> weakState);
    static Task<void> runLocalRewriteModelWarmup(std::weak_ptr<MurlaAppState> weakState,
                                                 LocalModelWarmupRequest request);
    static Task<void> runLocalRewriteModelWarmupRequest(std::weak_ptr<MurlaAppState> weakState,
                                                        LocalModelWarmupTrigger trigger);

    MurlaAppState& state_;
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
