// Which installed local model serves rewriting, how long it stays loaded, and warming it up
// before its first use.

#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "base/async/TaskHandle.hpp"

#include <string>

namespace murla {

namespace {

// Models this large take long enough to load that only the user asks for it.
constexpr std::int64_t kLargeModelRAMRequiredMB = 8192;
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

std::string describeFailure(const std::exception& error) {
    return error.what();
}

using state_flow::kParakeetPreparedKey;

} // namespace

LocalModelSelectionDecision MurlaAppState::selectedLocalRewriteModelDecision() const {
    const auto preferred =
        standardDefaults_.text(LocalModelSelection::selectedRewriteModelIDUserDefaultsKey);
    return localModelStore.installedRewriteDecision(
        preferred ? std::optional<std::string_view>(*preferred) : std::nullopt,
        workspace_.physicalMemoryBytes());
}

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

std::string MurlaAppState::localModelUnavailableMessage(const LocalModelSelectionDecision& decision,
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

void MurlaAppState::checkLocalModelMemory(const LocalModelRecord& record) const {
    if (!record.ramRequiredMB || *record.ramRequiredMB <= 0) {
        return;
    }
    const std::int64_t required =
        *record.ramRequiredMB + localModelResourcePreflight.memorySafetyMarginMB;
    const auto installed =
        static_cast<std::int64_t>(workspace_.physicalMemoryBytes() / 1'048'576ULL);
    if (installed < required) {
        throw LocalModelResourcePreflightError::insufficientMemory(required, installed);
    }
}

std::pair<LocalModelRecord, std::filesystem::path>
MurlaAppState::selectedLocalRewriteModelContext(bool userInitiated, bool validateMemory) const {
    if (activeMode.value() != ProcessingMode::local) {
        throw MurlaAppError::userFacing("Switch to Local processing before warming a local model.");
    }
    const LocalRuntimeHardware& hardware = localModelResourcePreflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    const LocalModelSelectionDecision decision = selectedLocalRewriteModelDecision();
    if (!decision.record) {
        throw MurlaAppError::userFacing(localModelUnavailableMessage(
            decision, userInitiated
                          ? "Download a GGUF rewrite model before warming Local processing."
                          : "No local rewrite model is installed."));
    }
    if (validateMemory) {
        checkLocalModelMemory(*decision.record);
    }
    return {*decision.record, localModelStore.filePath(*decision.record)};
}

bool MurlaAppState::isCurrentSelectedRewriteRecord(const LocalModelRecord& record) const {
    try {
        const auto decision = selectedLocalRewriteModelDecision();
        return decision.record && decision.record->id == record.id &&
               decision.record->sha256 == record.sha256;
    } catch (const std::exception&) {
        return false;
    }
}

bool MurlaAppState::shouldSkipAutomaticWarmupBecauseDisabled(
    const LocalModelWarmupRequest& request) {
    if (request.userInitiated || localRewriteAutoWarmEnabled.value()) {
        return false;
    }
    std::optional<LocalModelRecord> record;
    if (activeMode.value() == ProcessingMode::local) {
        try {
            record = selectedLocalRewriteModelDecision().record;
        } catch (const std::exception&) {
        }
    }
    if (!record) {
        localModelWarmupState.set(LocalModelWarmupState::idle());
        return true;
    }
    localModelWarmupState.set(LocalModelWarmupState::skipped(
        record->id.str() + " will load on first edit. Auto-warm is off."));
    recordLocalProcessing("local_model.warmup_disabled",
                          std::string(rawValue(request.trigger)) + " " + record->id.str(), 0);
    return true;
}

Task<void> MurlaAppState::runLocalRewriteModelWarmup(std::weak_ptr<MurlaAppState> weakSelf,
                                                     LocalModelWarmupRequest request) {
    auto self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    self->localRewriteDemoResult.set(std::nullopt);
    if (self->shouldSkipAutomaticWarmupBecauseDisabled(request)) {
        co_return;
    }
    std::optional<std::string> failure;
    try {
        auto [record, file] = self->selectedLocalRewriteModelContext(request.userInitiated, false);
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
        const LocalRuntimeHardware& hardware = self->localModelResourcePreflight.hardware;
        if (!hardware.supportsLocalTextModels) {
            throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
        }
        self->checkLocalModelMemory(record);
        self->localModelWarmupState.set(LocalModelWarmupState::warming(record.id.str()));
        auto rewriter = self->localTextModelRewriter;
        // Not held across the load: the state object may go meanwhile.
        self.reset();
        Task<LocalTextModelWarmupResult> load = rewriter->warmUp(record, file);
        const LocalTextModelWarmupResult result = co_await std::move(load);
        self = weakSelf.lock();
        if (!self) {
            co_return;
        }
        if (self->isCurrentSelectedRewriteRecord(record)) {
            self->localModelWarmupState.set(
                LocalModelWarmupState::ready(record.id.str(), record.sha256.str()));
            self->recordLocalProcessing("local_model.warmup",
                                        std::string(rawValue(request.trigger)) + " " +
                                            std::string(rawValue(result.transition)) + " " +
                                            result.modelID,
                                        0);
        } else {
            self->localModelWarmupState.set(LocalModelWarmupState::idle());
            if (!self->pendingLocalModelWarmupRequest) {
                self->pendingLocalModelWarmupRequest =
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

Task<void> MurlaAppState::runLocalRewriteModelWarmupRequest(std::weak_ptr<MurlaAppState> weakSelf,
                                                            LocalModelWarmupTrigger trigger) {
    auto self = weakSelf.lock();
    if (!self) {
        co_return;
    }
    const LocalModelWarmupRequest request{trigger, false, false};
    if (std::holds_alternative<LocalModelWarmupState::Warming>(
            self->localModelWarmupState.value().value)) {
        // One load at a time; the latest request waits for it.
        self->pendingLocalModelWarmupRequest = request;
        co_return;
    }
    self->pendingLocalModelWarmupRequest.reset();
    self.reset();
    Task<void> first = runLocalRewriteModelWarmup(weakSelf, request);
    co_await std::move(first);
    for (;;) {
        self = weakSelf.lock();
        if (!self || !self->pendingLocalModelWarmupRequest) {
            co_return;
        }
        const LocalModelWarmupRequest next = *self->pendingLocalModelWarmupRequest;
        self->pendingLocalModelWarmupRequest.reset();
        self.reset();
        Task<void> queued = runLocalRewriteModelWarmup(weakSelf, next);
        co_await std::move(queued);
    }
}

Task<void> MurlaAppState::performLocalRewriteModelWarmup(LocalModelWarmupRequest request) {
    return runLocalRewriteModelWarmup(weak_from_this(), request);
}

Task<void> MurlaAppState::requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger) {
    return runLocalRewriteModelWarmupRequest(weak_from_this(), trigger);
}

void MurlaAppState::requestLocalRewriteModelWarmupSoon(LocalModelWarmupTrigger trigger) {
    spawn(mainThread_, requestLocalRewriteModelWarmup(trigger));
}

Task<void> MurlaAppState::requestLocalModelWarmup(LocalModelWarmupTrigger trigger) {
    return requestLocalRewriteModelWarmup(trigger);
}

// ---- Local dictation models -----------------------------------------------------------------

LocalModelSelectionDecision MurlaAppState::selectedLocalTranscriptionModelDecision() const {
    const auto preferred =
        standardDefaults_.text(LocalModelSelection::selectedTranscriptionModelIDUserDefaultsKey);
    return localModelStore.installedTranscriptionDecision(
        preferred ? std::optional<std::string_view>(*preferred) : std::nullopt,
        workspace_.physicalMemoryBytes());
}

LocalDictationModelContexts
MurlaAppState::selectedLocalDictationModelContexts(DictationPostProcessingMode postProcessingMode,
                                                   ProcessingMode processingRoute) const {
    if (processingRoute != ProcessingMode::local) {
        throw MurlaAppError::userFacing("Switch to Local processing before using Local dictation.");
    }
    const LocalRuntimeHardware& hardware = localModelResourcePreflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    LocalDictationModelContexts contexts;
    const LocalModelSelectionDecision transcription = selectedLocalTranscriptionModelDecision();
    if (localSpeechRecognitionEngine.value() == LocalSpeechRecognitionEngine::whisper) {
        if (!transcription.record) {
            throw MurlaAppError::userFacing(localModelUnavailableMessage(
                transcription, "Prepare Parakeet or download a Whisper transcription model before "
                               "using Local dictation."));
        }
        checkLocalModelMemory(*transcription.record);
        contexts.transcription = LocalDictationModelSnapshot{
            *transcription.record, localModelStore.filePath(*transcription.record)};
    } else {
        using Kind = ParakeetRuntimeState::Kind;
        const Kind kind = parakeetRuntimeState.value().kind();
        if (kind != Kind::cacheCandidate && kind != Kind::ready && kind != Kind::cached) {
            throw MurlaAppError::userFacing(
                "Prepare Parakeet before using it for Local dictation, or select Whisper.");
        }
    }
    if (postProcessingMode != DictationPostProcessingMode::pure) {
        const LocalModelSelectionDecision rewrite = selectedLocalRewriteModelDecision();
        if (!rewrite.record) {
            throw MurlaAppError::userFacing(localModelUnavailableMessage(
                rewrite, "Download a GGUF rewrite model before using " +
                             std::string(displayName(postProcessingMode)) + " dictation."));
        }
        checkLocalModelMemory(*rewrite.record);
        contexts.rewrite =
            LocalDictationModelSnapshot{*rewrite.record, localModelStore.filePath(*rewrite.record)};
    }
    return contexts;
}

// ---- Parakeet readiness ---------------------------------------------------------------------

Task<std::uint64_t> MurlaAppState::runParakeetPreparation(std::weak_ptr<MurlaAppState> weakSelf) {
    auto self = weakSelf.lock();
    if (!self) {
        throw CancellationError();
    }
    self->parakeetRuntimeState.set(ParakeetRuntimeState::preparing());
    Task<std::uint64_t> prepare = self->services.prepareParakeetForDictationOverride
                                      ? self->services.prepareParakeetForDictationOverride()
                                      : self->hybridSpeechTranscriber()->prepare();
    self.reset();
    std::uint64_t generation = 0;
    try {
        generation = co_await std::move(prepare);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (auto failed = weakSelf.lock()) {
            failed->parakeetRuntimeState.set(ParakeetRuntimeState::failed(error.what()));
            removePreference(failed->standardDefaults_, kParakeetPreparedKey);
        }
        throw;
    }
    self = weakSelf.lock();
    if (!self) {
        co_return generation;
    }
    self->parakeetResidentGeneration = generation;
    self->parakeetRuntimeState.set(ParakeetRuntimeState::ready());
    self->localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    savePreference(self->standardDefaults_, kParakeetPreparedKey, true);
    co_return generation;
}

Task<void> MurlaAppState::ensureParakeetReadyForDictation() {
    // One preparation at a time: a second caller (the preflight while Settings prepares) waits
    // for the running one and gets its outcome, so a late failure can never undo a success.
    if (!parakeetPreparation || parakeetPreparation->isDone()) {
        parakeetPreparation = spawn(mainThread_, runParakeetPreparation(weak_from_this()));
    }
    const TaskHandle<std::uint64_t> running = *parakeetPreparation;
    co_await running;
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
    auto transcriber = hybridSpeechTranscriber();
    Task<void> unload = transcriber->unload();
    co_await std::move(unload);
    using Kind = ParakeetRuntimeState::Kind;
    const Kind kind = parakeetRuntimeState.value().kind();
    if (kind == Kind::ready || kind == Kind::cached) {
        parakeetRuntimeState.set(ParakeetRuntimeState::cached());
    }
}

std::string MurlaAppState::parakeetModelSourceText() const {
    return standardDefaults_.text(ParakeetModelSetting::kSourceKey).value_or("");
}

std::string MurlaAppState::parakeetModelSHA256Text() const {
    return standardDefaults_.text(ParakeetModelSetting::kSHA256Key).value_or("");
}

void MurlaAppState::setParakeetModelSource(const std::string& source, const std::string& sha256) {
    const ParakeetModelSetting before = ParakeetModelSetting::load(standardDefaults_);
    savePreference(standardDefaults_, ParakeetModelSetting::kSourceKey, source);
    savePreference(standardDefaults_, ParakeetModelSetting::kSHA256Key, sha256);
    if (ParakeetModelSetting::load(standardDefaults_) == before) {
        return;
    }
    // What was prepared, loaded or kept came from the old source: the new one has to be
    // prepared before Parakeet counts as ready again.
    using Kind = ParakeetRuntimeState::Kind;
    const Kind kind = parakeetRuntimeState.value().kind();
    if (kind == Kind::ready) {
        spawn(mainThread_, unloadParakeet());
    }
    if (kind == Kind::ready || kind == Kind::cached || kind == Kind::cacheCandidate) {
        parakeetRuntimeState.set(ParakeetRuntimeState::notPrepared());
        removePreference(standardDefaults_, kParakeetPreparedKey);
    }
}

} // namespace murla
