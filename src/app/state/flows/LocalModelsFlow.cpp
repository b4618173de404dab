// The local models at work: the model choice of a local dictation, the rewrite model's warm-up
// and the Parakeet preparation.

#include "app/state/flows/LocalModelsFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "base/async/TaskHandle.hpp"

#include <string>

namespace murla {

namespace {

// Models this large take long enough to load that only the user asks for it.
constexpr std::int64_t kLargeModelRAMRequiredMB = 8192;
// How long the Parakeet model stays loaded after its last use.
constexpr double kSpeechTranscriberIdleTimeoutSeconds = 300;

std::string describeFailure(const std::exception& error) {
    return error.what();
}

constexpr std::size_t kListedModelIDs = 3;

std::string listedIDs(const std::vector<Text>& ids) {
    std::string out;
    for (std::size_t i = 0; i < ids.size() && i < kListedModelIDs; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += ids[i].str();
    }
    if (ids.size() > kListedModelIDs) {
        out += ", ...";
    }
    return out;
}

using state_flow::kParakeetPreparedKey;

} // namespace

std::string localModelUnavailableMessage(const LocalModelSelectionDecision& decision,
                                         const std::string& installPrompt) {
    if (!decision.policyBlockedModelIDs.empty()) {
        return "Installed " + decision.role.str() +
               " model(s) are disabled by Murla's release policy: " +
               listedIDs(decision.policyBlockedModelIDs) +
               ". Choose an approved local model or switch to Cloud.";
    }
    if (!decision.blockedModelIDs.empty()) {
        return "Installed " + decision.role.str() +
               " model(s) need more memory than this computer reports: " +
               listedIDs(decision.blockedModelIDs) +
               ". Choose a smaller local model or switch to Cloud.";
    }
    return installPrompt;
}

std::pair<LocalModelRecord, std::filesystem::path>
LocalModelsFlow::selectedLocalRewriteModelContext(bool userInitiated, bool validateMemory) const {
    if (state_.activeMode.value() != ProcessingMode::local) {
        throw MurlaAppError::userFacing("Switch to Local processing before warming a local model.");
    }
    const LocalRuntimeHardware& hardware = state_.internals_->localModelResourcePreflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    const LocalModelSelectionDecision decision = state_.selectedLocalRewriteModelDecision();
    if (!decision.record) {
        throw MurlaAppError::userFacing(localModelUnavailableMessage(
            decision, userInitiated
                          ? "Download a GGUF rewrite model before warming Local processing."
                          : "No local rewrite model is installed."));
    }
    if (validateMemory) {
        state_.checkLocalModelMemory(*decision.record);
    }
    return {*decision.record, state_.internals_->localModelStore.filePath(*decision.record)};
}

bool LocalModelsFlow::isCurrentSelectedRewriteRecord(const LocalModelRecord& record) const {
    try {
        const auto decision = state_.selectedLocalRewriteModelDecision();
        return decision.record && decision.record->id == record.id &&
               decision.record->sha256 == record.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

bool LocalModelsFlow::shouldSkipAutomaticWarmupBecauseDisabled(
    const LocalModelWarmupRequest& request) {
    if (request.userInitiated || state_.localRewriteAutoWarmEnabled.value()) {
        return false;
    }
    std::optional<LocalModelRecord> record;
    if (state_.activeMode.value() == ProcessingMode::local) {
        try {
            record = state_.selectedLocalRewriteModelDecision().record;
        } catch (const std::exception&) {
        }
    }
    if (!record) {
        state_.localModelWarmupState.set(LocalModelWarmupState::idle());
        return true;
    }
    state_.localModelWarmupState.set(LocalModelWarmupState::skipped(
        record->id.str() + " will load on first edit. Auto-warm is off."));
    state_.recordLocalProcessing("local_model.warmup_disabled",
                                 std::string(rawValue(request.trigger)) + " " + record->id.str(),
                                 0);
    return true;
}

Task<void> LocalModelsFlow::runLocalRewriteModelWarmup(std::weak_ptr<MurlaAppState> weakSelf,
                                                       LocalModelWarmupRequest request) {
    auto self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    self->localRewriteDemoResult.set(std::nullopt);
    if (self->localModels_->shouldSkipAutomaticWarmupBecauseDisabled(request)) {
        co_return;
    }
    std::optional<std::string> failure;
    try {
        auto [record, file] =
            self->localModels_->selectedLocalRewriteModelContext(request.userInitiated, false);
        const auto* ready =
            std::get_if<LocalModelWarmupState::Ready>(&self->localModelWarmupState.value().value);
        if (!request.force && ready != nullptr && ready->modelID == record.id.str() &&
            ready->sha256 == record.sha256.str()) {
            co_return;
        }
        if (!request.userInitiated && record.role.str() == LocalModelRole::rewrite &&
            record.ramRequiredMB && *record.ramRequiredMB >= kLargeModelRAMRequiredMB) {
            self->localModelWarmupState.set(LocalModelWarmupState::skipped(
                record.id.str() + " will load on first edit. Large local models skip automatic "
                                  "warmup to keep Murla responsive."));
            self->recordLocalProcessing(
                "local_model.warmup_skipped",
                std::string(rawValue(request.trigger)) + " " + record.id.str(), 0);
            co_return;
        }
        const LocalRuntimeHardware& hardware =
            self->internals_->localModelResourcePreflight.hardware;
        if (!hardware.supportsLocalTextModels) {
            throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
        }
        self->checkLocalModelMemory(record);
        self->localModelWarmupState.set(LocalModelWarmupState::warming(record.id.str()));
        auto rewriter = self->internals_->localTextModelRewriter;
        // Not held across the load: the state object may go meanwhile.
        self.reset();
        Task<LocalTextModelWarmupResult> load = rewriter->warmUp(record, file);
        const LocalTextModelWarmupResult result = co_await std::move(load);
        self = weakSelf.lock();
        if (!self) {
            co_return;
        }
        if (self->localModels_->isCurrentSelectedRewriteRecord(record)) {
            self->localModelWarmupState.set(
                LocalModelWarmupState::ready(record.id.str(), record.sha256.str()));
            self->recordLocalProcessing("local_model.warmup",
                                        std::string(rawValue(request.trigger)) + " " +
                                            std::string(rawValue(result.transition)) + " " +
                                            result.modelID,
                                        0);
        } else {
            self->localModelWarmupState.set(LocalModelWarmupState::idle());
            if (!self->localModels_->pendingLocalModelWarmupRequest) {
                self->localModels_->pendingLocalModelWarmupRequest =
                    LocalModelWarmupRequest{LocalModelWarmupTrigger::modelSelection, false, false};
            }
        }
        co_return;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        failure = describeFailure(error);
    }
    if (!self) {
        self = weakSelf.lock();
        if (!self) {
            co_return;
        }
    }
    if (request.userInitiated) {
        self->localModelWarmupState.set(LocalModelWarmupState::failed(*failure));
        self->showStatus(*failure);
    } else {
        self->localModelWarmupState.set(LocalModelWarmupState::idle());
    }
}

Task<void> LocalModelsFlow::runLocalRewriteModelWarmupRequest(std::weak_ptr<MurlaAppState> weakSelf,
                                                              LocalModelWarmupTrigger trigger) {
    auto self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    const LocalModelWarmupRequest request{trigger, false, false};
    if (std::holds_alternative<LocalModelWarmupState::Warming>(
            self->localModelWarmupState.value().value)) {
        // One load at a time; the latest request waits for it.
        self->localModels_->pendingLocalModelWarmupRequest = request;
        co_return;
    }
    self->localModels_->pendingLocalModelWarmupRequest.reset();
    self.reset();
    Task<void> first = runLocalRewriteModelWarmup(weakSelf, request);
    co_await std::move(first);
    for (;;) {
        self = weakSelf.lock();
        if (!self || !self->localModels_->pendingLocalModelWarmupRequest) {
            co_return;
        }
        const LocalModelWarmupRequest next = *self->localModels_->pendingLocalModelWarmupRequest;
        self->localModels_->pendingLocalModelWarmupRequest.reset();
        self.reset();
        Task<void> queued = runLocalRewriteModelWarmup(weakSelf, next);
        co_await std::move(queued);
    }
}

Task<void> LocalModelsFlow::performLocalRewriteModelWarmup(LocalModelWarmupRequest request) {
    return runLocalRewriteModelWarmup(state_.weak_from_this(), request);
}

Task<void> LocalModelsFlow::requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger) {
    return runLocalRewriteModelWarmupRequest(state_.weak_from_this(), trigger);
}

void LocalModelsFlow::requestLocalRewriteModelWarmupSoon(LocalModelWarmupTrigger trigger) {
    spawn(state_.mainThread(), requestLocalRewriteModelWarmup(trigger));
}

// ---- Local dictation models -----------------------------------------------------------------

LocalModelSelectionDecision LocalModelsFlow::selectedLocalTranscriptionModelDecision() const {
    const auto preferred = state_.standardDefaults().text(
        LocalModelSelection::selectedTranscriptionModelIDUserDefaultsKey);
    return state_.internals_->localModelStore.installedTranscriptionDecision(
        preferred ? std::optional<std::string_view>(*preferred) : std::nullopt,
        state_.workspace().physicalMemoryBytes());
}

LocalDictationModelContexts
LocalModelsFlow::selectedLocalDictationModelContexts(DictationPostProcessingMode postProcessingMode,
                                                     ProcessingMode processingRoute) const {
    if (processingRoute != ProcessingMode::local) {
        throw MurlaAppError::userFacing("Switch to Local processing before using Local dictation.");
    }
    const LocalRuntimeHardware& hardware = state_.internals_->localModelResourcePreflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    LocalDictationModelContexts contexts;
    const LocalModelSelectionDecision transcription = selectedLocalTranscriptionModelDecision();
    if (state_.localSpeechRecognitionEngine.value() == LocalSpeechRecognitionEngine::whisper) {
        if (!transcription.record) {
            throw MurlaAppError::userFacing(
                localModelUnavailableMessage(transcription,
                                             "Prepare Parakeet or download a Whisper transcription "
                                             "model before using Local dictation."),
                "no_speech_model");
        }
        state_.checkLocalModelMemory(*transcription.record);
        contexts.transcription = LocalDictationModelSnapshot{
            *transcription.record,
            state_.internals_->localModelStore.filePath(*transcription.record)};
    } else {
        using Kind = ParakeetRuntimeState::Kind;
        const Kind kind = state_.parakeetRuntimeState.value().kind();
        if (kind != Kind::cacheCandidate && kind != Kind::ready && kind != Kind::cached) {
            throw MurlaAppError::userFacing(
                "Prepare Parakeet before using it for Local dictation, or select Whisper.",
                "no_speech_model");
        }
    }
    if (postProcessingMode != DictationPostProcessingMode::pure) {
        const LocalModelSelectionDecision rewrite = state_.selectedLocalRewriteModelDecision();
        if (!rewrite.record) {
            throw MurlaAppError::userFacing(
                localModelUnavailableMessage(
                    rewrite, "Download a GGUF rewrite model before using " +
                                 std::string(displayName(postProcessingMode)) + " dictation."),
                "no_rewrite_model");
        }
        state_.checkLocalModelMemory(*rewrite.record);
        contexts.rewrite = LocalDictationModelSnapshot{
            *rewrite.record, state_.internals_->localModelStore.filePath(*rewrite.record)};
    }
    return contexts;
}

// ---- Parakeet readiness ---------------------------------------------------------------------

Task<std::uint64_t> LocalModelsFlow::runParakeetPreparation(std::weak_ptr<MurlaAppState> weakSelf) {
    auto self = weakSelf.lock();
    if (!self) {
        throw CancellationError();
    }
    self->parakeetRuntimeState.set(ParakeetRuntimeState::preparing());
    Task<std::uint64_t> prepare = self->services.prepareParakeetForDictationOverride
                                      ? self->services.prepareParakeetForDictationOverride()
                                      : self->localModels_->hybridSpeechTranscriber()->prepare();
    self.reset();
    std::uint64_t generation = 0;
    try {
        generation = co_await std::move(prepare);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (auto failed = weakSelf.lock()) {
            failed->parakeetRuntimeState.set(ParakeetRuntimeState::failed(error.what()));
            removePreference(failed->standardDefaults(), kParakeetPreparedKey);
        }
        throw;
    }
    self = weakSelf.lock();
    if (!self) {
        co_return generation;
    }
    self->localModels_->parakeetResidentGeneration = generation;
    self->parakeetRuntimeState.set(ParakeetRuntimeState::ready());
    self->localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    savePreference(self->standardDefaults(), kParakeetPreparedKey, true);
    co_return generation;
}

Task<void> LocalModelsFlow::ensureParakeetReadyForDictation() {
    // One preparation at a time: a second caller (the preflight while Settings prepares) waits
    // for the running one and gets its outcome, so a late failure can never undo a success.
    if (!parakeetPreparation || parakeetPreparation->isDone()) {
        parakeetPreparation =
            spawn(state_.mainThread(), runParakeetPreparation(state_.weak_from_this()));
    }
    const TaskHandle<std::uint64_t> running = *parakeetPreparation;
    co_await running;
}
std::shared_ptr<HybridSpeechTranscriber> LocalModelsFlow::hybridSpeechTranscriber() {
    if (!hybridSpeechTranscriber_) {
        const std::filesystem::path workParent =
            state_.paths().runtimeDir ? *state_.paths().runtimeDir : state_.paths().tempDir;
        auto fallback = std::make_shared<WhisperCLILocalTranscriber>(
            [resolver = LocalWhisperExecutableResolver()] { return resolver.executablePath(); },
            workParent, state_.processRunner(), state_.blockingExecutor());
        // The transcriber calls back on its own executor; the state object is touched only on
        // the main thread, and only while it exists.
        auto onIdleUnload = [weakSelf = state_.weak_from_this(),
                             mainThread = &state_.mainThread()](std::uint64_t generation) {
            mainThread->post([weakSelf, generation] {
                if (auto self = weakSelf.lock()) {
                    self->localModels_->handleParakeetIdleUnload(generation);
                }
            });
        };
        hybridSpeechTranscriber_ = HybridSpeechTranscriber::make(
            std::move(fallback), state_.internals_->makeParakeetEngine(),
            kSpeechTranscriberIdleTimeoutSeconds, std::move(onIdleUnload), state_.mainThread());
    }
    return hybridSpeechTranscriber_;
}

std::shared_ptr<LocalWhisperTranscribing> LocalModelsFlow::localWhisperTranscriber() {
    if (!localWhisperTranscriber_) {
        localWhisperTranscriber_ = hybridSpeechTranscriber();
    }
    return localWhisperTranscriber_;
}

void LocalModelsFlow::setLocalWhisperTranscriber(
    std::shared_ptr<LocalWhisperTranscribing> transcriber) {
    localWhisperTranscriber_ = std::move(transcriber);
}

void LocalModelsFlow::handleParakeetIdleUnload(std::uint64_t generation) {
    const ParakeetRuntimeState::Kind kind = state_.parakeetRuntimeState.value().kind();
    if (parakeetResidentGeneration == generation &&
        (kind == ParakeetRuntimeState::Kind::ready || kind == ParakeetRuntimeState::Kind::cached)) {
        state_.parakeetRuntimeState.set(ParakeetRuntimeState::cached());
    }
}

// ---- Local text model keep-loaded policy ----------------------------------------------------

void LocalModelsFlow::applyLocalRewriteKeepLoadedPolicy() {
    const auto interval =
        LocalRewriteKeepLoaded::idleUnloadInterval(state_.localRewriteKeepLoadedPolicy.value());
    state_.internals_->localTextModelSessionPool.updateIdleUnloadInterval(
        interval ? std::optional<double>(static_cast<double>(interval->count())) : std::nullopt);
}

} // namespace murla
