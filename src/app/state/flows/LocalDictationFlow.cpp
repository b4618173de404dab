/*
 * Runs one local dictation from recorded audio to delivered text and lets a failed polish be tried
 * again. The main path picks its inputs, transcribes, publishes the raw transcript, polishes if a
 * rewrite model and mode call for it, publishes the final text and then hands it to the inserter.
 * A failed polish leaves that path early: the raw transcript stays as the shown result and is not
 * inserted. The retry depends on three things that must agree: the stored closure, the published
 * retry job ID and the job ID of the shown result. Each take starts by clearing the first two, so
 * a retry cannot reach back to an older take.
 */
#include "app/state/flows/LocalDictationFlow.hpp"

#include "app/inference/HybridSpeechTranscriber.hpp"

#include "app/account/MurlaAppError.hpp"
#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/dictation/LocalDictationPostProcessingError.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateHelpers.hpp"
#include "base/Unicode.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace murla {

// The constructor is private, so std::make_shared could not call it. The flow must live in a
// shared_ptr because hold() uses shared_from_this, which throws on an object that no shared_ptr
// owns.
std::shared_ptr<LocalDictationFlow> LocalDictationFlow::make(Ports ports) {
    return std::shared_ptr<LocalDictationFlow>(new LocalDictationFlow(std::move(ports)));
}

namespace {

using state_flow::characterCount;
using state_flow::millisecondsBetween;

// What every usage event of this route shares: local, nothing left the computer.
UsageLedgerEvent localUsageEvent(Timestamp date, std::string kind) {
    UsageLedgerEvent event;
    event.id = Uuid::random();
    event.date = date;
    event.kind = std::move(kind);
    event.mode = ProcessingMode::local;
    event.contentLeftDevice = false;
    return event;
}

// The polish as a coroutine of its own, so that every input lives in its frame by value: the
// retry closure that calls it may be replaced while a retry runs.
Task<LocalTextModelRewriteResult>
runLocalPolish(std::shared_ptr<LocalTextModelRewriting> rewriter, std::string transcript,
               WritingActionRequest request, LocalModelRecord model, std::filesystem::path file,
               std::optional<StyleProfileDocument> styleProfile,
               std::optional<PersonalDictionaryDocument> personalDictionary) {
    // The moves empty this coroutine's own parameters, not the caller's values, so a stored retry
    // closure can run again with its captures intact.
    co_return co_await rewriter->rewrite(std::move(transcript), std::move(request),
                                         std::move(model), std::move(file), std::move(styleProfile),
                                         std::move(personalDictionary));
}

// The polished text as it may be shown: generated long dashes as "-", trimmed.
std::string cleanPolishedText(const std::string& text) {
    // Trimming comes last, so text made only of white space ends up empty, which both polish and
    // retryPolish treat as a failure.
    return unicode::trim(RewriteOutputSanitizer::normalizingGeneratedLongDashes(text));
}

// The one place that builds the job ID. The published result and the retry's job ID must get the
// same string for a session, since retryPolish compares them; session "abc" gives "local-abc".
std::string localJobID(const Uuid& sessionID) {
    return "local-" + sessionID.string();
}

// The take's result as the transcript alone shows it, before any polish.
DictationResult transcriptResult(const LocalWhisperTranscriptionResult& transcription,
                                 DictationPostProcessingMode mode, const Uuid& sessionID) {
    // Polish fields and resultText are left unset here. Both model and transcriptionModel start as
    // the transcription model; publishFinalText later overwrites model.
    DictationResult result;
    result.jobID = localJobID(sessionID);
    result.transcript = transcription.transcript;
    result.postProcessingMode = mode;
    result.processingRoute = ProcessingMode::local;
    result.provider = "local";
    result.model = transcription.modelID;
    result.transcriptionProvider = transcription.provider;
    result.transcriptionModel = transcription.modelID;
    result.detectedLanguageCode = transcription.languageCode;
    return result;
}

} // namespace

// Parameters are taken by value because the coroutine outlives the call expression that started
// it. Errors from choosing models and from transcribing pass to the caller, while a polish error
// is turned into the raw transcript fallback.
Task<bool>
LocalDictationFlow::process(RecordedAudioFile recording, std::string targetAppName,
                            std::optional<DictationPostProcessingMode> postProcessingMode,
                            std::optional<ProcessingMode> processingRoute,
                            std::optional<DictationSessionSettingsSnapshot> sessionSettings,
                            std::optional<DictationInsertionTarget> insertionTarget) {
    // The flow finishes what it started even if the last other owner lets go meanwhile.
    const Hold running = hold();
    // Read before anything else so that the latency in the final usage event covers transcription
    // and polish together, not only the last step.
    const Timestamp runStartedAt = ports_.context.currentDate();
    // The snapshot wins, then the argument, then the current setting. With a snapshot in Native
    // and an argument of pure, the take runs in Native.
    const DictationPostProcessingMode mode =
        sessionSettings ? sessionSettings->postProcessingMode
                        : postProcessingMode.value_or(ports_.postProcessingMode.value());
    const ProcessingMode route = sessionSettings
                                     ? sessionSettings->route
                                     : processingRoute.value_or(ports_.activeMode.value());
    // With a snapshot, the route computed above has no effect on the inputs; it matters only when
    // the models are chosen from current settings.
    const Inputs inputs = inputsFor(sessionSettings, mode, route);
    const Uuid sessionID = recording.metadata.sessionID;

    // If this throws, the result shown before and its stored retry are still in place, because
    // both are replaced only in the next step.
    const LocalWhisperTranscriptionResult transcription = co_await transcribe(recording, inputs);
    // Must run before polish: it clears the stored retry closure, and polish then stores the new
    // one. In the opposite order a failed polish would have nothing to retry.
    DictationResult result = publishTranscript(transcription, mode, sessionID);

    std::string finalText = transcription.transcript;
    std::optional<std::string> polishModelID;
    // Both conditions count. A rewrite model may be present in pure mode and is then ignored, and
    // without a model the transcript itself becomes the final text.
    if (inputs.rewrite && mode != DictationPostProcessingMode::pure) {
        std::variant<Polished, std::exception_ptr> polished =
            co_await polish(transcription.transcript, mode, inputs, sessionID);
        // The closure was already stored by polish; setting the job ID here completes the pair
        // that retryPolish checks. Returning from here skips delivery, so the raw text waits for
        // the user.
        if (auto* error = std::get_if<std::exception_ptr>(&polished)) {
            ports_.polishRetryJobID.set(localJobID(sessionID));
            co_return presentRawTranscriptFallback(transcription, recording, mode, *error);
        }
        // A finished polish needs no retry. Dropping the closure also releases its copies of the
        // transcript, style and dictionary.
        polishRetry_ = nullptr;
        finalText = std::move(std::get<Polished>(polished).text);
        polishModelID = std::move(std::get<Polished>(polished).modelID);
    }

    // Polished text was already checked for emptiness, so this catches a blank transcript that
    // took no polish. Throwing here means no completed stage and no apply event are recorded for
    // it.
    if (unicode::isBlank(finalText)) {
        throw LocalWhisperTranscriberError::emptyTranscript();
    }
    // The take is marked completed before insertion is tried, so text that cannot be inserted
    // still counts as a finished dictation. finalText is passed by reference because delivery
    // still needs it.
    publishFinalText(std::move(result), finalText, polishModelID, transcription, sessionID, mode,
                     runStartedAt);

    ports_.reportTakeProgress(sessionID, {.step = DictationProcessingStage::applying});
    // Cleared even when delivery ends up holding the text, since it happens before the outcome is
    // known.
    ports_.pendingUndo.set(std::nullopt);
    // The insertion outcome is not returned: deliver reports it through status, log and progress,
    // and this method gives true whether the text was inserted or held.
    co_await deliver(std::move(insertionTarget), std::move(targetAppName), std::move(finalText),
                     sessionID);
    co_return true;
}

// Picks one source for all inputs and never mixes the two, so a take cannot combine a frozen model
// with a style edited later.
LocalDictationFlow::Inputs LocalDictationFlow::inputsFor(
    const std::optional<DictationSessionSettingsSnapshot>& sessionSettings,
    DictationPostProcessingMode mode, ProcessingMode route) const {
    // Empty values in the snapshot are kept as they are. A missing transcription model means
    // Parakeet and a missing rewrite model means no polish; neither is filled in from current
    // settings.
    if (sessionSettings) {
        return Inputs{
            .transcription = sessionSettings->transcriptionModel,
            .rewrite = sessionSettings->rewriteModel,
            .styleProfile = sessionSettings->styleProfile,
            .personalDictionary = sessionSettings->personalDictionary,
            .languageCode = sessionSettings->transcriptionLanguageCode,
        };
    }
    // Without frozen settings: the models the current settings choose (the choice may refuse, a
    // route other than Local among them) and the current style and dictionary.
    LocalDictationModelContexts contexts = ports_.dictationModels(mode, route);
    // No language is pinned on this path, so the transcriber receives an empty language code.
    return Inputs{
        .transcription = std::move(contexts.transcription),
        .rewrite = std::move(contexts.rewrite),
        .styleProfile = ports_.currentStyleProfile(),
        .personalDictionary = ports_.currentPersonalDictionary(),
        .languageCode = std::nullopt,
    };
}

// Chooses the engine by whether a transcription model is set, and reports progress in two parts:
// first the visible step, then the stage, status and engine once the engine is known.
Task<LocalWhisperTranscriptionResult> LocalDictationFlow::transcribe(RecordedAudioFile recording,
                                                                     Inputs inputs) {
    ports_.reportTakeProgress(recording.metadata.sessionID,
                              {.step = DictationProcessingStage::transcribing});
    // These labels describe the engine before it has run. The usage record takes its provider and
    // model from the transcription result instead.
    std::string startProvider = "whisper.cpp";
    std::string startModel;
    if (inputs.transcription) {
        startModel = inputs.transcription->record.id;
    } else {
        startProvider = ports_.hybridTranscriber()->providerLabel();
        startModel = std::string(HybridSpeechTranscriber::kParakeetModelID);
    }
    ports_.reportTakeProgress(recording.metadata.sessionID,
                              {.stage = DurableDictationStage::transcribing,
                               .status = VoiceSessionStatus::localPending,
                               .engine = TakeProgress::Engine{startProvider, startModel}});

    // Taken after the progress reports, so the measured time covers fetching the transcriber and
    // running it, but not the reporting.
    const Timestamp startedAt = ports_.context.currentDate();
    LocalWhisperTranscriptionResult transcription;
    if (!inputs.transcription) {
        // The local shared_ptr keeps this transcriber alive across the suspension, even if the
        // port would hand out another one meanwhile.
        const std::shared_ptr<HybridSpeechTranscriber> transcriber = ports_.hybridTranscriber();
        HybridSpeechTranscriber::PreparedTranscription prepared =
            co_await transcriber->transcribePrepared(recording, inputs.languageCode);
        transcription = std::move(prepared.result);
        // Generation and ready state are written only after a successful transcription; an
        // exception from the await skips both and leaves the earlier values.
        ports_.setParakeetResidentGeneration(prepared.generation);
        ports_.parakeetState.set(ParakeetRuntimeState::ready());
    } else {
        const std::shared_ptr<LocalWhisperTranscribing> transcriber = ports_.whisperTranscriber();
        transcription =
            co_await transcriber->transcribe(recording, inputs.transcription->record,
                                             inputs.transcription->fileURL, inputs.languageCode);
    }
    // Reached only on success, so a failed transcription adds no usage event here.
    recordTranscription(recording, transcription, startedAt);
    co_return transcription;
}

// Writes the same measurement to two places, the usage ledger and the local processing log. Only
// counts, model names and timing go into the log line, not the spoken text.
void LocalDictationFlow::recordTranscription(const RecordedAudioFile& recording,
                                             const LocalWhisperTranscriptionResult& transcription,
                                             Timestamp startedAt) {
    const std::int64_t transcriptCharacters = characterCount(transcription.transcript);
    // The bucket is optional. The ledger event keeps it empty, while the log line prints "unknown"
    // in its place.
    const std::optional<std::string> transcribeBucket = UsageLedgerEvent::latencyBucketFor(
        millisecondsBetween(startedAt, ports_.context.currentDate()));
    UsageLedgerEvent event =
        localUsageEvent(ports_.context.currentDate(), "local_voice.transcribe");
    event.provider = Text(transcription.provider);
    event.model = Text(transcription.modelID);
    event.outputCharacterCount = transcriptCharacters;
    event.wordEstimate = usageWordEstimate(transcription.transcript);
    event.voiceSeconds = recording.durationSeconds;
    event.latencyBucket = transcribeBucket;
    ports_.context.recordUsage(UsageLedgerEvent::make(event));
    ports_.context.recordLocalProcessing(
        "local_voice.transcribe", std::to_string(recording.durationSeconds) + "s via " +
                                      transcription.modelID +
                                      ", transcript_chars=" + std::to_string(transcriptCharacters) +
                                      ", latency_bucket=" + transcribeBucket.value_or("unknown"));
}

// Makes the raw transcript visible before the polish starts and returns the same result, so that
// publishFinalText can extend it rather than build it anew.
DictationResult
LocalDictationFlow::publishTranscript(const LocalWhisperTranscriptionResult& transcription,
                                      DictationPostProcessingMode mode, const Uuid& sessionID) {
    DictationResult result = transcriptResult(transcription, mode, sessionID);
    ports_.lastDictationResult.set(result);
    // Both halves of the old retry go together. A retry already running works on its own copy of
    // the closure and checks the job ID afterwards, so clearing them here does not disturb it.
    ports_.polishRetryJobID.set(std::nullopt);
    polishRetry_ = nullptr;
    return result;
}

// Failures come back as a value in the variant instead of being thrown, so process can go on to
// its fallback with the transcript still at hand.
Task<std::variant<LocalDictationFlow::Polished, std::exception_ptr>>
LocalDictationFlow::polish(std::string transcript, DictationPostProcessingMode mode, Inputs inputs,
                           Uuid sessionID) {
    WritingActionRequest request;
    // Only Native maps to the native action; any other mode that reaches this point is treated as
    // an edit. process has already kept pure mode out.
    request.kind = mode == DictationPostProcessingMode::native ? WritingActionKind::native
                                                               : WritingActionKind::edit;
    request.inputOrigin = WritingActionInputOrigin::speechToText;
    // Fix corrects; only Native writes in the user's style.
    std::optional<StyleProfileDocument> polishStyle =
        mode == DictationPostProcessingMode::native ? inputs.styleProfile : std::nullopt;
    // The port is a reference to a shared_ptr held elsewhere. This copy keeps one rewriter for
    // both the first attempt and a later retry.
    const std::shared_ptr<LocalTextModelRewriting> rewriter = ports_.rewriter;
    // Requires inputs.rewrite to be set, which process checks before calling. The reference stays
    // valid across the await because inputs lives in this coroutine's frame.
    const LocalDictationModelSnapshot& model = *inputs.rewrite;
    // Stored before the first attempt so that it is there however the attempt fails. It captures
    // values and not this, which avoids the flow owning itself through its own member. The lambda
    // is an ordinary function that starts runLocalPolish; as a coroutine it would read its
    // captures from a closure that may be gone.
    polishRetry_ = [rewriter, transcript, request, model = model.record, file = model.fileURL,
                    polishStyle, personalDictionary = inputs.personalDictionary] {
        return runLocalPolish(rewriter, transcript, request, model, file, polishStyle,
                              personalDictionary);
    };

    ports_.reportTakeProgress(sessionID, {.step = DictationProcessingStage::polishing,
                                          .stage = DurableDictationStage::polishing});

    std::exception_ptr polishError;
    std::optional<LocalTextModelRewriteResult> polished;
    try {
        polished = co_await runLocalPolish(rewriter, transcript, request, model.record,
                                           model.fileURL, polishStyle, inputs.personalDictionary);
    } catch (...) { // cancellation included: the raw transcript is kept all the same
        polishError = std::current_exception();
    }
    if (polishError) {
        co_return polishError;
    }
    // With no error stored, polished holds a value, so the dereference is valid.
    std::string polishedText = cleanPolishedText(polished->text);
    // An answer such as two spaces and a line break trims to nothing and is handled like a thrown
    // error, so the user keeps the transcript instead of getting empty text.
    if (polishedText.empty()) {
        co_return std::make_exception_ptr(LocalDictationPostProcessingError::emptyResult());
    }
    co_return Polished{.text = std::move(polishedText), .modelID = polished->modelID};
}

// Completes the result that publishTranscript began and replaces the shown one. Whether a polish
// took place is told by polishModelID alone.
void LocalDictationFlow::publishFinalText(DictationResult result, const std::string& finalText,
                                          const std::optional<std::string>& polishModelID,
                                          const LocalWhisperTranscriptionResult& transcription,
                                          const Uuid& sessionID, DictationPostProcessingMode mode,
                                          Timestamp runStartedAt) {
    // With transcription model "a" and polish model "b" the label is "a+b"; without a polish it is
    // just "a". The result, progress, usage and log all use this same label.
    const std::string modelsLabel =
        polishModelID ? transcription.modelID + "+" + *polishModelID : transcription.modelID;
    // Without a polish these three fields stay unset, while resultText below is filled in either
    // case.
    if (polishModelID) {
        result.polishedText = finalText;
        result.postProcessingProvider = "llama.cpp";
        result.postProcessingModel = polishModelID;
    }
    result.resultText = finalText;
    result.model = modelsLabel;
    ports_.lastDictationResult.set(result);
    ports_.reportTakeProgress(sessionID, {.stage = DurableDictationStage::ready,
                                          .status = VoiceSessionStatus::completed,
                                          .engine = TakeProgress::Engine{"local", modelsLabel}});

    const std::int64_t finalCharacters = characterCount(finalText);
    // A second event for the same take, after the one for transcription. Its latency runs from the
    // start of process, so the two durations overlap and should not be added up.
    UsageLedgerEvent event = localUsageEvent(ports_.context.currentDate(), "local_voice.apply");
    event.provider = Text("local");
    event.model = Text(modelsLabel);
    event.outputCharacterCount = finalCharacters;
    event.wordEstimate = usageWordEstimate(finalText);
    event.latencyBucket = UsageLedgerEvent::latencyBucketFor(
        millisecondsBetween(runStartedAt, ports_.context.currentDate()));
    ports_.context.recordUsage(UsageLedgerEvent::make(event));
    // Logging both counts shows how far the polish changed the length; without a polish they are
    // equal.
    ports_.context.recordLocalProcessing(
        "local_voice.apply",
        "transcript_chars=" + std::to_string(characterCount(transcription.transcript)) +
            ", output_chars=" + std::to_string(finalCharacters) +
            ", post_processing=" + std::string(rawValue(mode)) + ", models=" + modelsLabel);
}

// Ends in one of three ways: held because there is no target or no inserter, or tried once with
// the inserter. The result is already published, so Paste and Copy have the text in each case.
Task<void> LocalDictationFlow::deliver(std::optional<DictationInsertionTarget> insertionTarget,
                                       std::string targetAppName, std::string finalText,
                                       Uuid sessionID) {
    // The only branch that uses targetAppName; further down the name comes from the insertion
    // target itself.
    if (!insertionTarget) {
        ports_.context.recordLocalProcessing("local_voice.autoinsert.deferred",
                                             "reason=no_target_app, target=" + targetAppName);
        ports_.context.logInsertionEnding("local_dictation",
                                          InsertionEnding::held("no_target_app"));
        ports_.context.showStatus("Local dictation is ready. Use Paste or Copy from Murla.");
        co_return;
    }

    // Asked for at delivery time, so an inserter installed or removed during transcription is
    // taken into account. An empty std::function tests false.
    const DictationInserter insert = ports_.dictationInserter();
    if (!insert) {
        // Nothing can write into other applications here: the text waits in the popover.
        ports_.context.recordLocalProcessing("local_voice.autoinsert.deferred",
                                             "reason=no_target_app, target=" +
                                                 insertionTarget->appName);
        ports_.context.logInsertionEnding("local_dictation",
                                          InsertionEnding::held("no_target_app"));
        ports_.context.showStatus("Local dictation is ready. Use Paste or Copy from Murla.");
        co_return;
    }
    // The target is passed as a copy because its app name is still needed for the messages below.
    const DictationInsertionOutcome outcome = co_await insert(*insertionTarget, finalText);
    ports_.context.logInsertionEnding("local_dictation", InsertionEnding::of(outcome));
    switch (outcome.kind) {
    case DictationInsertionOutcome::Kind::confirmed:
        // Only a confirmed write moves the take on to applied. The other outcomes leave it at
        // ready, as publishFinalText reported it.
        ports_.reportTakeProgress(sessionID, {.stage = DurableDictationStage::applied});
        ports_.context.recordLocalProcessing("local_voice.apply",
                                             "Accessibility value replaced for local dictation");
        ports_.context.showStatus("Local dictation inserted in " + insertionTarget->appName +
                                  ". Undo may be available there.");
        break;
    // The write may or may not have landed. Trying again could put the text in twice, so the user
    // is only told.
    case DictationInsertionOutcome::Kind::indeterminate:
        ports_.context.recordLocalProcessing(
            "local_voice.apply", "Accessibility value write indeterminate for local dictation");
        ports_.context.showStatus("Local dictation may have been inserted in " +
                                  insertionTarget->appName + ". Murla did not paste it again.");
        break;
    case DictationInsertionOutcome::Kind::deferred: {
        // A deferral without a reason counts as a changed field, so the log always has a reason to
        // print.
        const DictationInsertionDeferReason reason =
            outcome.deferReason.value_or(DictationInsertionDeferReason::fieldChanged);
        ports_.context.recordLocalProcessing("local_voice.autoinsert.deferred",
                                             "reason=" + std::string(rawValue(reason)) +
                                                 ", target=" + insertionTarget->appName);
        // Only a sensitive field has its own message; every other reason is shown as a moved
        // caret, while the log line above keeps the exact reason.
        ports_.context.showStatus(
            reason == DictationInsertionDeferReason::sensitiveField
                ? "Local dictation is ready, but the target is now sensitive. Use "
                  "Paste or Copy from Murla."
                : "Local dictation is ready. The original caret changed; use Paste "
                  "or Copy from Murla.");
        break;
    }
    }
}

// Rebuilds the result from the transcription alone, so nothing from the failed polish can show.
// The caller sets the retry job ID first, and the job ID built here matches it because both come
// from the same session.
bool LocalDictationFlow::presentRawTranscriptFallback(
    const LocalWhisperTranscriptionResult& transcription, const RecordedAudioFile& recording,
    DictationPostProcessingMode postProcessingMode, const std::exception_ptr& error) {
    DictationResult result =
        transcriptResult(transcription, postProcessingMode, recording.metadata.sessionID);
    ports_.lastDictationResult.set(result);

    // Stage and status differ on purpose: the text is ready to use, but the processing asked for
    // has failed. The engine named is the transcriber, since the text came from it.
    ports_.reportTakeProgress(
        recording.metadata.sessionID,
        {.stage = DurableDictationStage::ready,
         .status = VoiceSessionStatus::failed,
         .engine = TakeProgress::Engine{transcription.provider, transcription.modelID}});

    const std::string errorClass = usageErrorClass(error);
    // Takes the place of the apply event, so a degraded take has a transcribe event and this one.
    UsageLedgerEvent event =
        localUsageEvent(ports_.context.currentDate(), "local_voice.job.degraded");
    event.provider = Text(transcription.provider);
    event.model = Text(transcription.modelID);
    event.outputCharacterCount = characterCount(transcription.transcript);
    event.wordEstimate = usageWordEstimate(transcription.transcript);
    event.errorClass = errorClass;
    ports_.context.recordUsage(UsageLedgerEvent::make(event));
    ports_.context.recordLocalProcessing(
        "local_voice.job.degraded",
        "post_processing=" + std::string(rawValue(postProcessingMode)) +
            ", raw_transcript_preserved=true, error_class=" + errorClass);
    ports_.context.showStatus(
        std::string(displayName(postProcessingMode)) +
        " processing failed. The raw speech-to-text transcript was preserved. Use Paste "
        "or Copy from Murla.");
    return true;
}

// Runs the stored closure again and upgrades the shown result in place. It does not insert the
// text, because the take's insertion target is not kept.
Task<void> LocalDictationFlow::retryPolish() {
    // The order matters: the last comparison dereferences two optionals that the checks before it
    // have proved present. The job IDs must match, so a retry cannot put its text on another
    // dictation's result.
    if (ports_.hasActiveDictationSession() || ports_.isRetryingPolish.value() || !polishRetry_ ||
        !ports_.polishRetryJobID.value() || !ports_.lastDictationResult.value() ||
        ports_.lastDictationResult.value()->jobID != *ports_.polishRetryJobID.value()) {
        co_return;
    }
    const Hold running = hold();
    // Copied because a new take clears the published ID while the retry is suspended.
    const std::string retriedJobID = *ports_.polishRetryJobID.value();
    // A copy: a new dictation may replace the stored closure while this one runs.
    const std::function<Task<LocalTextModelRewriteResult>()> retry = polishRetry_;
    // Set before the first suspension so that a second call is turned away by the guard. Each of
    // the three endings below sets it back to false.
    ports_.isRetryingPolish.set(true);

    std::exception_ptr failure;
    LocalTextModelRewriteResult polished;
    try {
        polished = co_await retry();
    } catch (...) {
        failure = std::current_exception();
    }
    // Uses the same cleaning and the same empty check as the first attempt, so both accept and
    // refuse the same answers.
    std::string polishedText;
    if (!failure) {
        polishedText = cleanPolishedText(polished.text);
        if (polishedText.empty()) {
            failure = std::make_exception_ptr(LocalDictationPostProcessingError::emptyResult());
        }
    }
    // The closure and job ID are left alone here, so the user can try once more.
    if (failure) {
        ports_.context.showStatus("Processing failed again. The raw transcript remains available.");
        ports_.context.recordLocalProcessing("local_voice.polish_retry_failed",
                                             "error_class=" + usageErrorClass(failure));
        ports_.isRetryingPolish.set(false);
        co_return;
    }

    // Read again after the await, since a new take may have published meanwhile. If "local-a" was
    // retried and "local-b" is now shown, the polished text is dropped without a message, and the
    // newer take's retry state is not touched.
    const std::optional<DictationResult>& current = ports_.lastDictationResult.value();
    if (!current || current->jobID != retriedJobID) {
        ports_.isRetryingPolish.set(false);
        co_return;
    }
    // A separate copy is changed and then published, because current refers to the very value that
    // set replaces.
    DictationResult upgraded = *current;
    upgraded.polishedText = polishedText;
    upgraded.resultText = polishedText;
    upgraded.postProcessingProvider = "llama.cpp";
    upgraded.postProcessingModel = polished.modelID;
    ports_.lastDictationResult.set(upgraded);
    // Clearing both makes the guard refuse another retry of a job that has now succeeded.
    ports_.polishRetryJobID.set(std::nullopt);
    polishRetry_ = nullptr;
    ports_.context.showStatus("Dictation processing complete. Use Copy or Paste.");
    ports_.isRetryingPolish.set(false);
}

} // namespace murla
