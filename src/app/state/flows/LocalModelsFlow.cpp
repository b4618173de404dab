// The local models at work: the model choice of a local dictation, the rewrite model's warm-up
// and the Parakeet preparation.

#include "app/state/flows/LocalModelsFlow.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/Workspace.hpp"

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

// Bounds the ids named in a status message. With five blocked models the first three are named and
// ", ..." stands for the other two.
constexpr std::size_t kListedModelIDs = 3;

// Keeps the order of `ids`. The separator goes before each id but the first, so the text never
// ends in a comma: a, b, c, d gives "a, b, c, ...", while exactly three ids get no ellipsis. An
// empty list gives an empty string; the callers below test for that first.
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

// The constructor is private and std::make_shared cannot call it, so the object is built with new
// inside this member. It has to be owned by a shared_ptr, because the class derives from
// enable_shared_from_this.
std::shared_ptr<LocalModelsFlow> LocalModelsFlow::make(Ports ports) {
    return std::shared_ptr<LocalModelsFlow>(new LocalModelsFlow(std::move(ports)));
}

std::string localModelUnavailableMessage(const LocalModelSelectionDecision& decision,
                                         const std::string& installPrompt) {
    // Tested before memory, so a decision with both lists filled names just the policy's models.
    // With a disabled and b too large, the message speaks of a alone.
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
    // With both lists empty nothing installed was held back, so the caller's own prompt says what
    // to do.
    return installPrompt;
}

// Reads the saved preference and the physical memory afresh at each call and keeps no result.
// isCurrentSelectedRewriteRecord depends on that to notice a choice that changed while a model was
// loading.
LocalModelSelectionDecision LocalModelsFlow::selectedLocalRewriteModelDecision() const {
    const auto preferred =
        ports_.defaults.text(LocalModelSelection::selectedRewriteModelIDUserDefaultsKey);
    // The string_view borrows from `preferred`, a local that outlives the call. No saved
    // preference is passed on as nullopt, not as an empty id.
    return ports_.store.installedRewriteDecision(
        preferred ? std::optional<std::string_view>(*preferred) : std::nullopt,
        ports_.workspace.physicalMemoryBytes());
}

void LocalModelsFlow::checkLocalModelMemory(const LocalModelRecord& record) const {
    // A record without a memory figure, or with zero or less, passes: there is no requirement to
    // compare.
    if (!record.ramRequiredMB || *record.ramRequiredMB <= 0) {
        return;
    }
    // The margin comes on top of the model's own figure. With 6000 MB required and a margin of
    // 1000, a computer with 7000 MB passes and one with 6999 is refused.
    const std::int64_t required = *record.ramRequiredMB + ports_.preflight.memorySafetyMarginMB;
    // Bytes to whole units of 1,048,576, rounded down: 8,589,934,592 bytes count as 8192, and a
    // byte less counts as 8191.
    const auto installed =
        static_cast<std::int64_t>(ports_.workspace.physicalMemoryBytes() / 1'048'576ULL);
    if (installed < required) {
        throw LocalModelResourcePreflightError::insufficientMemory(required, installed);
    }
}

// The tests run in a fixed order: mode, hardware, installed record, memory. The first that fails
// decides the message, and the store is not asked until mode and hardware have passed.
std::pair<LocalModelRecord, std::filesystem::path>
LocalModelsFlow::selectedLocalRewriteModelContext(bool userInitiated, bool validateMemory) const {
    if (ports_.activeMode.value() != ProcessingMode::local) {
        throw MurlaAppError::userFacing("Switch to Local processing before warming a local model.");
    }
    const LocalRuntimeHardware& hardware = ports_.preflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    const LocalModelSelectionDecision decision = selectedLocalRewriteModelDecision();
    if (!decision.record) {
        // A user who asked for the warm-up is told what to download; an automatic one gets a plain
        // statement. Both texts give way to the policy or memory reason when there is one.
        throw MurlaAppError::userFacing(localModelUnavailableMessage(
            decision, userInitiated
                          ? "Download a GGUF rewrite model before warming Local processing."
                          : "No local rewrite model is installed."));
    }
    // runLocalRewriteModelWarmup passes false and checks memory itself later, once it knows that a
    // load will follow.
    if (validateMemory) {
        checkLocalModelMemory(*decision.record);
    }
    return {*decision.record, ports_.store.filePath(*decision.record)};
}

// The id and the hash must both match, so a model installed again under the same id with other
// contents counts as a different one.
bool LocalModelsFlow::isCurrentSelectedRewriteRecord(const LocalModelRecord& record) const {
    try {
        const auto decision = selectedLocalRewriteModelDecision();
        return decision.record && decision.record->id == record.id &&
               decision.record->sha256 == record.sha256;
    } catch (const std::exception&) {
        // A choice that cannot be read counts as not current, so the warm-up does not publish a
        // ready state it could not confirm.
        return false;
    }
}

// Besides answering, this publishes the state that goes with a skip: idle without a usable model,
// skipped with one. When it returns true the caller has nothing left to do; when it returns false
// the state is untouched.
bool LocalModelsFlow::shouldSkipAutomaticWarmupBecauseDisabled(
    const LocalModelWarmupRequest& request) {
    if (request.userInitiated || ports_.autoWarmEnabled.value()) {
        return false;
    }
    std::optional<LocalModelRecord> record;
    if (ports_.activeMode.value() == ProcessingMode::local) {
        // The lookup serves the status text alone. An error in it is dropped and treated like
        // having no model, so a disabled warm-up does not report a failure.
        try {
            record = selectedLocalRewriteModelDecision().record;
        } catch (const std::exception&) {
        }
    }
    if (!record) {
        ports_.warmupState.set(LocalModelWarmupState::idle());
        return true;
    }
    ports_.warmupState.set(LocalModelWarmupState::skipped(
        record->id.str() + " will load on first edit. Auto-warm is off."));
    ports_.context.recordLocalProcessing("local_model.warmup_disabled",
                                         std::string(rawValue(request.trigger)) + " " +
                                             record->id.str());
    return true;
}

// Works from a guard and a request held by value, not from `this`, because the flow may be
// destroyed while the coroutine is suspended. `self` holds the flow between suspensions and is
// looked up again after the load.
Task<void> LocalModelsFlow::runLocalRewriteModelWarmup(FlowGuard<LocalModelsFlow> guard,
                                                       LocalModelWarmupRequest request) {
    auto self = guard.alive();
    if (!self) {
        co_return;
    }
    // Cleared before the skip test, so a skipped warm-up drops the earlier demonstration too.
    self->ports_.demoResult.set(std::nullopt);
    if (self->shouldSkipAutomaticWarmupBecauseDisabled(request)) {
        co_return;
    }
    // Filled by the general handler alone. Success, skips and cancellation all leave before the
    // code at the end that reads it.
    std::optional<std::string> failure;
    try {
        // Memory is not validated yet: a model that is already loaded, or a large one that is put
        // off, should end in its own way below and not in a memory error.
        auto [record, file] = self->selectedLocalRewriteModelContext(request.userInitiated, false);
        const auto* ready =
            std::get_if<LocalModelWarmupState::Ready>(&self->ports_.warmupState.value().value);
        // The same id and hash mean the model is ready already; `force` loads it again regardless.
        // `ready` points into the published value, so it must not be used after the state is set
        // below.
        if (!request.force && ready != nullptr && ready->modelID == record.id.str() &&
            ready->sha256 == record.sha256.str()) {
            co_return;
        }
        // The limit is inclusive: an automatic warm-up puts off a model that needs 8192 MB and
        // goes on to load one that needs 8191. A record without a figure is not put off.
        if (!request.userInitiated && record.role.str() == LocalModelRole::rewrite &&
            record.ramRequiredMB && *record.ramRequiredMB >= kLargeModelRAMRequiredMB) {
            self->ports_.warmupState.set(LocalModelWarmupState::skipped(
                record.id.str() + " will load on first edit. Large local models skip automatic "
                                  "warmup to keep Murla responsive."));
            self->ports_.context.recordLocalProcessing("local_model.warmup_skipped",
                                                       std::string(rawValue(request.trigger)) +
                                                           " " + record.id.str());
            co_return;
        }
        const LocalRuntimeHardware& hardware = self->ports_.preflight.hardware;
        if (!hardware.supportsLocalTextModels) {
            throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
        }
        // Has to come before the warming state. While that state stands,
        // runLocalRewriteModelWarmupRequest queues new requests instead of running them.
        self->checkLocalModelMemory(record);
        self->ports_.warmupState.set(LocalModelWarmupState::warming(record.id.str()));
        // A copy of the shared pointer, which keeps the rewriter alive through the load after the
        // flow is released.
        auto rewriter = self->ports_.rewriter;
        // Not held across the load: the flow may go meanwhile.
        self.reset();
        Task<LocalTextModelWarmupResult> load = rewriter->warmUp(record, file);
        const LocalTextModelWarmupResult result = co_await std::move(load);
        self = guard.alive();
        if (!self) {
            co_return;
        }
        // The choice may have changed during the load. Ready is published just for the model that
        // is still selected, otherwise the state would name one that rewriting no longer uses.
        if (self->isCurrentSelectedRewriteRecord(record)) {
            self->ports_.warmupState.set(
                LocalModelWarmupState::ready(record.id.str(), record.sha256.str()));
            self->ports_.context.recordLocalProcessing(
                "local_model.warmup", std::string(rawValue(request.trigger)) + " " +
                                          std::string(rawValue(result.transition)) + " " +
                                          result.modelID);
        } else {
            self->ports_.warmupState.set(LocalModelWarmupState::idle());
            // A request that already waits will look up the current choice itself, so it is kept.
            // With an empty slot an automatic request is put there, and the loop in
            // runLocalRewriteModelWarmupRequest then warms the new choice.
            if (!self->pendingLocalModelWarmupRequest) {
                self->pendingLocalModelWarmupRequest =
                    LocalModelWarmupRequest{LocalModelWarmupTrigger::modelSelection, false, false};
            }
        }
        co_return;
    } catch (const CancellationError&) {
        // Caught on its own so that a cancellation travels on to the awaiting coroutine and is not
        // shown as a failed warm-up.
        throw;
    } catch (const std::exception& error) {
        failure = describeFailure(error);
    }
    // `self` is empty here when the load itself failed, since it was released before the wait. An
    // error thrown earlier leaves it set.
    if (!self) {
        self = guard.alive();
        if (!self) {
            co_return;
        }
    }
    // Only a warm-up the user asked for shows its error. An automatic one returns to idle without
    // a message.
    if (request.userInitiated) {
        self->ports_.warmupState.set(LocalModelWarmupState::failed(*failure));
        self->ports_.context.showStatus(*failure);
    } else {
        self->ports_.warmupState.set(LocalModelWarmupState::idle());
    }
}

// Runs one warm-up and then empties the waiting slot. If B and C arrive while A loads, C replaces
// B, both of their coroutines return at once, and the loop of A runs C when A is done.
Task<void> LocalModelsFlow::runLocalRewriteModelWarmupRequest(FlowGuard<LocalModelsFlow> guard,
                                                              LocalModelWarmupTrigger trigger) {
    auto self = guard.alive();
    if (!self) {
        co_return;
    }
    // With both flags false the request counts as automatic: it obeys the auto-warm setting, puts
    // off large models and fails quietly.
    const LocalModelWarmupRequest request{trigger, false, false};
    if (std::holds_alternative<LocalModelWarmupState::Warming>(
            self->ports_.warmupState.value().value)) {
        // One load at a time; the latest request waits for it.
        self->pendingLocalModelWarmupRequest = request;
        co_return;
    }
    // This request is newer than anything left in the slot, which would otherwise run once more
    // after it.
    self->pendingLocalModelWarmupRequest.reset();
    self.reset();
    Task<void> first = runLocalRewriteModelWarmup(guard, request);
    co_await std::move(first);
    for (;;) {
        self = guard.alive();
        if (!self || !self->pendingLocalModelWarmupRequest) {
            co_return;
        }
        // Copied out and the slot emptied before the run. Clearing it afterwards would lose a
        // request that arrives during the load.
        const LocalModelWarmupRequest next = *self->pendingLocalModelWarmupRequest;
        self->pendingLocalModelWarmupRequest.reset();
        self.reset();
        Task<void> queued = runLocalRewriteModelWarmup(guard, next);
        co_await std::move(queued);
    }
}

// Goes straight to the load without looking at the waiting slot, and keeps the flags the caller
// chose.
Task<void> LocalModelsFlow::performLocalRewriteModelWarmup(LocalModelWarmupRequest request) {
    return runLocalRewriteModelWarmup(FlowGuard<LocalModelsFlow>(*this), request);
}

Task<void> LocalModelsFlow::requestLocalRewriteModelWarmup(LocalModelWarmupTrigger trigger) {
    return runLocalRewriteModelWarmupRequest(FlowGuard<LocalModelsFlow>(*this), trigger);
}

void LocalModelsFlow::requestLocalRewriteModelWarmupSoon(LocalModelWarmupTrigger trigger) {
    spawn(ports_.context.mainThread, requestLocalRewriteModelWarmup(trigger));
}

// ---- Local dictation models -----------------------------------------------------------------

LocalModelSelectionDecision LocalModelsFlow::selectedLocalTranscriptionModelDecision() const {
    const auto preferred =
        ports_.defaults.text(LocalModelSelection::selectedTranscriptionModelIDUserDefaultsKey);
    return ports_.store.installedTranscriptionDecision(
        preferred ? std::optional<std::string_view>(*preferred) : std::nullopt,
        ports_.workspace.physicalMemoryBytes());
}

// Tests route, hardware, speech model and rewrite model in that order, and the first failure is
// thrown. In the result `transcription` stays unset with Parakeet and `rewrite` stays unset for
// pure dictation.
LocalDictationModelContexts
LocalModelsFlow::selectedLocalDictationModelContexts(DictationPostProcessingMode postProcessingMode,
                                                     ProcessingMode processingRoute) const {
    if (processingRoute != ProcessingMode::local) {
        throw MurlaAppError::userFacing("Switch to Local processing before using Local dictation.");
    }
    const LocalRuntimeHardware& hardware = ports_.preflight.hardware;
    if (!hardware.supportsLocalTextModels) {
        throw LocalModelResourcePreflightError::unsupportedHardware(hardware.architectureName);
    }
    LocalDictationModelContexts contexts;
    const LocalModelSelectionDecision transcription = selectedLocalTranscriptionModelDecision();
    if (ports_.speechEngine.value() == LocalSpeechRecognitionEngine::whisper) {
        if (!transcription.record) {
            throw MurlaAppError::userFacing(
                localModelUnavailableMessage(transcription,
                                             "Prepare Parakeet or download a Whisper transcription "
                                             "model before using Local dictation."),
                "no_speech_model");
        }
        checkLocalModelMemory(*transcription.record);
        contexts.transcription = LocalDictationModelSnapshot{
            *transcription.record, ports_.store.filePath(*transcription.record)};
    } else {
        using Kind = ParakeetRuntimeState::Kind;
        const Kind kind = ports_.parakeetState.value().kind();
        // The model need not be in memory: a cached one or a cache candidate is enough to start.
        // The other kinds, such as preparing or failed, are refused.
        if (kind != Kind::cacheCandidate && kind != Kind::ready && kind != Kind::cached) {
            throw MurlaAppError::userFacing(
                "Prepare Parakeet before using it for Local dictation, or select Whisper.",
                "no_speech_model");
        }
    }
    // Pure dictation starts without any rewrite model installed. For the other modes each model is
    // weighed alone against the computer's memory; the two requirements are not added up.
    if (postProcessingMode != DictationPostProcessingMode::pure) {
        const LocalModelSelectionDecision rewrite = selectedLocalRewriteModelDecision();
        if (!rewrite.record) {
            throw MurlaAppError::userFacing(
                localModelUnavailableMessage(
                    rewrite, "Download a GGUF rewrite model before using " +
                                 std::string(displayName(postProcessingMode)) + " dictation."),
                "no_rewrite_model");
        }
        checkLocalModelMemory(*rewrite.record);
        contexts.rewrite =
            LocalDictationModelSnapshot{*rewrite.record, ports_.store.filePath(*rewrite.record)};
    }
    return contexts;
}

// ---- Parakeet readiness ---------------------------------------------------------------------

Task<std::uint64_t> LocalModelsFlow::runParakeetPreparation(FlowGuard<LocalModelsFlow> guard) {
    auto self = guard.alive();
    if (!self) {
        // Without a flow there is no generation to return, so the awaiting caller sees a
        // cancellation.
        throw CancellationError();
    }
    self->ports_.parakeetState.set(ParakeetRuntimeState::preparing());
    // Both choices read the flow's ports, so the task is made while `self` is held. The flow is
    // released before the wait.
    Task<std::uint64_t> prepare = self->ports_.prepareParakeetOverride
                                      ? self->ports_.prepareParakeetOverride()
                                      : self->hybridSpeechTranscriber()->prepare();
    self.reset();
    std::uint64_t generation = 0;
    try {
        generation = co_await std::move(prepare);
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        if (auto failed = guard.alive()) {
            failed->ports_.parakeetState.set(ParakeetRuntimeState::failed(error.what()));
            // Withdraws the mark an earlier success saved. The error is then thrown again, so that
            // each caller waiting on the shared handle receives it.
            removePreference(failed->ports_.defaults, kParakeetPreparedKey);
        }
        throw;
    }
    self = guard.alive();
    if (!self) {
        // The model was prepared although no flow is left to record it, so the generation is still
        // a valid result.
        co_return generation;
    }
    // handleParakeetIdleUnload compares against this number to tell a current unload from an
    // outdated one.
    self->parakeetResidentGeneration = generation;
    self->ports_.parakeetState.set(ParakeetRuntimeState::ready());
    // A successful preparation also selects Parakeet for dictation, whichever engine was chosen
    // before.
    self->ports_.speechEngine.set(LocalSpeechRecognitionEngine::parakeet);
    savePreference(self->ports_.defaults, kParakeetPreparedKey, true);
    co_return generation;
}

Task<void> LocalModelsFlow::ensureParakeetReadyForDictation() {
    // One preparation at a time: a second caller (the preflight while Settings prepares) waits
    // for the running one and gets its outcome, so a late failure can never undo a success.
    if (!parakeetPreparation || parakeetPreparation->isDone()) {
        parakeetPreparation = spawn(ports_.context.mainThread,
                                    runParakeetPreparation(FlowGuard<LocalModelsFlow>(*this)));
    }
    // Copied into the coroutine, which touches no member after this line. A later call may put a
    // new handle in the slot while this one still waits.
    const TaskHandle<std::uint64_t> running = *parakeetPreparation;
    co_await running;
}

std::shared_ptr<HybridSpeechTranscriber> LocalModelsFlow::hybridSpeechTranscriber() {
    if (!hybridSpeechTranscriber_) {
        const std::filesystem::path workParent =
            ports_.paths.runtimeDir ? *ports_.paths.runtimeDir : ports_.paths.tempDir;
        // The lambda looks for the Whisper executable when the transcriber calls it, not now.
        auto fallback = std::make_shared<WhisperCLILocalTranscriber>(
            [resolver = LocalWhisperExecutableResolver()] { return resolver.executablePath(); },
            workParent, ports_.processRunner, ports_.context.blocking);
        // The transcriber calls back on its own executor; the flow is touched only on the main
        // thread, and only while it exists.
        auto onIdleUnload = [guard = FlowGuard<LocalModelsFlow>(*this),
                             mainThread = &ports_.context.mainThread](std::uint64_t generation) {
            mainThread->post([guard, generation] {
                if (auto self = guard.alive()) {
                    self->handleParakeetIdleUnload(generation);
                }
            });
        };
        hybridSpeechTranscriber_ = HybridSpeechTranscriber::make(
            std::move(fallback), ports_.makeParakeetEngine(), kSpeechTranscriberIdleTimeoutSeconds,
            std::move(onIdleUnload), ports_.context.mainThread);
    }
    return hybridSpeechTranscriber_;
}

std::shared_ptr<LocalWhisperTranscribing> LocalModelsFlow::localWhisperTranscriber() {
    if (!localWhisperTranscriber_) {
        localWhisperTranscriber_ = hybridSpeechTranscriber();
    }
    return localWhisperTranscriber_;
}

// Null empties the role, and the next localWhisperTranscriber() fills it with the hybrid one
// again. Parakeet preparation keeps using the hybrid transcriber whatever is set here.
void LocalModelsFlow::setLocalWhisperTranscriber(
    std::shared_ptr<LocalWhisperTranscribing> transcriber) {
    localWhisperTranscriber_ = std::move(transcriber);
}

// The report is posted to the main thread and can arrive late. If generation 4 was unloaded but 5
// is resident by now, the numbers differ and nothing changes. A state such as preparing or failed
// is left alone as well.
void LocalModelsFlow::handleParakeetIdleUnload(std::uint64_t generation) {
    const ParakeetRuntimeState::Kind kind = ports_.parakeetState.value().kind();
    if (parakeetResidentGeneration == generation &&
        (kind == ParakeetRuntimeState::Kind::ready || kind == ParakeetRuntimeState::Kind::cached)) {
        ports_.parakeetState.set(ParakeetRuntimeState::cached());
    }
}

// ---- Local text model keep-loaded policy ----------------------------------------------------

void LocalModelsFlow::applyLocalRewriteKeepLoadedPolicy() {
    // A policy without an interval reaches the pool as nullopt and is not turned into a number
    // such as zero.
    const auto interval =
        LocalRewriteKeepLoaded::idleUnloadInterval(ports_.keepLoadedPolicy.value());
    ports_.sessionPool.updateIdleUnloadInterval(
        interval ? std::optional<double>(static_cast<double>(interval->count())) : std::nullopt);
}

} // namespace murla
