// The local dictation route: a finished take transcribed on this computer (Parakeet through the
// hybrid transcriber, or a Whisper model through the helper program), polished by the local text
// model in Fix and Native, published for the popover and inserted where the dictation started.
// A polish that fails never loses the dictation: the raw transcript is kept and the same polish
// can be tried again with Retry processing.

#include "app/account/MurlaAppError.hpp"
#include "app/dictation/LocalDictationPostProcessingError.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/Unicode.hpp"
#include "core/rewrite/RewriteOutputSanitizer.hpp"

#include <chrono>
#include <string>
#include <utility>

namespace murla {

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
    co_return co_await rewriter->rewrite(std::move(transcript), std::move(request),
                                         std::move(model), std::move(file), std::move(styleProfile),
                                         std::move(personalDictionary));
}

// The polished text as it may be shown: generated long dashes as "-", trimmed.
std::string cleanPolishedText(const std::string& text) {
    return unicode::trim(RewriteOutputSanitizer::normalizingGeneratedLongDashes(text));
}

// Only a record of this take is changed; a newer take's record is left alone.
void changeVoiceSessionOf(MurlaAppState& state, const Uuid& sessionID,
                          const std::function<void(VoiceSessionMetadata&)>& change) {
    state.updateLastVoiceSession([&](VoiceSessionMetadata& record) {
        if (record.sessionID == sessionID) {
            change(record);
        }
    });
}

struct CurrentLocalDictationSettings {
    std::optional<LocalDictationModelSnapshot> transcription;
    std::optional<LocalDictationModelSnapshot> rewrite;
    std::optional<StyleProfileDocument> styleProfile;
    std::optional<PersonalDictionaryDocument> personalDictionary;
};

// A take processed without frozen settings uses the models the current settings choose (the
// choice may refuse, a route other than Local among them) and the current style and dictionary.
CurrentLocalDictationSettings currentLocalDictationSettings(const MurlaAppState& state,
                                                            DictationPostProcessingMode mode,
                                                            ProcessingMode route) {
    LocalDictationModelContexts contexts = state.selectedLocalDictationModelContexts(mode, route);
    return CurrentLocalDictationSettings{
        .transcription = std::move(contexts.transcription),
        .rewrite = std::move(contexts.rewrite),
        .styleProfile = state.currentStyleProfileDocument(),
        .personalDictionary = state.currentPersonalDictionaryDocument(),
    };
}

} // namespace

std::int64_t MurlaAppState::usageWordEstimate(std::string_view text) {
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
    // The flow finishes what it started even if the last other owner lets go meanwhile.
    const std::shared_ptr<MurlaAppState> self = shared_from_this();
    const Timestamp runStartedAt = services.currentDate();
    const DictationPostProcessingMode mode =
        sessionSettings ? sessionSettings->postProcessingMode
                        : postProcessingMode.value_or(dictationPostProcessingMode.value());
    const ProcessingMode route =
        sessionSettings ? sessionSettings->route : processingRoute.value_or(activeMode.value());

    // Model contexts: frozen at recording start, else chosen now (which may refuse). No
    // transcription model means Parakeet; no rewrite model means no polish.
    std::optional<LocalDictationModelSnapshot> transcriptionContext;
    std::optional<LocalDictationModelSnapshot> rewriteContext;
    std::optional<StyleProfileDocument> styleProfile;
    std::optional<PersonalDictionaryDocument> personalDictionary;
    std::optional<std::string> languageCode;
    if (sessionSettings) {
        transcriptionContext = sessionSettings->transcriptionModel;
        rewriteContext = sessionSettings->rewriteModel;
        styleProfile = sessionSettings->styleProfile;
        personalDictionary = sessionSettings->personalDictionary;
        languageCode = sessionSettings->transcriptionLanguageCode;
    } else {
        CurrentLocalDictationSettings current = currentLocalDictationSettings(*this, mode, route);
        transcriptionContext = std::move(current.transcription);
        rewriteContext = std::move(current.rewrite);
        styleProfile = std::move(current.styleProfile);
        personalDictionary = std::move(current.personalDictionary);
    }

    const Uuid sessionID = recording.metadata.sessionID;
    dictationState.set(DictationLoopState::processing(DictationProcessingStage::transcribing));
    std::string startProvider = "whisper.cpp";
    std::string startModel;
    if (transcriptionContext) {
        startModel = transcriptionContext->record.id;
    } else {
        startProvider = hybridSpeechTranscriber()->providerLabel();
        startModel = std::string(HybridSpeechTranscriber::kParakeetModelID);
    }
    changeVoiceSessionOf(*this, sessionID, [&](VoiceSessionMetadata& record) {
        record.status = VoiceSessionStatus::localPending;
        record.durableStage = DurableDictationStage::transcribing;
        record.provider = Text(startProvider);
        record.model = Text(startModel);
    });

    const Timestamp transcriptionStartedAt = services.currentDate();
    LocalWhisperTranscriptionResult transcription;
    if (!transcriptionContext) {
        const std::shared_ptr<HybridSpeechTranscriber> transcriber = hybridSpeechTranscriber();
        HybridSpeechTranscriber::PreparedTranscription prepared =
            co_await transcriber->transcribePrepared(recording, languageCode);
        transcription = std::move(prepared.result);
        parakeetResidentGeneration = prepared.generation;
        parakeetRuntimeState.set(ParakeetRuntimeState::ready());
    } else {
        const std::shared_ptr<LocalWhisperTranscribing> transcriber = localWhisperTranscriber();
        transcription = co_await transcriber->transcribe(
            recording, transcriptionContext->record, transcriptionContext->fileURL, languageCode);
    }

    const std::int64_t transcriptCharacters = characterCount(transcription.transcript);
    const std::optional<std::string> transcribeBucket = UsageLedgerEvent::latencyBucketFor(
        millisecondsBetween(transcriptionStartedAt, services.currentDate()));
    {
        UsageLedgerEvent event = localUsageEvent(services.currentDate(), "local_voice.transcribe");
        event.provider = Text(transcription.provider);
        event.model = Text(transcription.modelID);
        event.outputCharacterCount = transcriptCharacters;
        event.wordEstimate = usageWordEstimate(transcription.transcript);
        event.voiceSeconds = recording.durationSeconds;
        event.latencyBucket = transcribeBucket;
        recordUsage(UsageLedgerEvent::make(event));
    }
    recordLocalProcessing("local_voice.transcribe",
                          std::to_string(recording.durationSeconds) + "s via " +
                              transcription.modelID +
                              ", transcript_chars=" + std::to_string(transcriptCharacters) +
                              ", latency_bucket=" + transcribeBucket.value_or("unknown"));

    const std::string jobID = "local-" + sessionID.string();
    DictationResult result;
    result.jobID = jobID;
    result.transcript = transcription.transcript;
    result.postProcessingMode = mode;
    result.processingRoute = ProcessingMode::local;
    result.provider = "local";
    result.model = transcription.modelID;
    result.transcriptionProvider = transcription.provider;
    result.transcriptionModel = transcription.modelID;
    result.detectedLanguageCode = transcription.languageCode;
    lastDictationResult.set(result);
    localDictationPolishRetryJobID.set(std::nullopt);
    localDictationPolishRetry = nullptr;

    std::string finalText = transcription.transcript;
    std::optional<std::string> polishModelID;
    if (rewriteContext && mode != DictationPostProcessingMode::pure) {
        WritingActionRequest request;
        request.kind = mode == DictationPostProcessingMode::native ? WritingActionKind::native
                                                                   : WritingActionKind::edit;
        request.inputOrigin = WritingActionInputOrigin::speechToText;
        // Fix corrects; only Native writes in the user's style.
        std::optional<StyleProfileDocument> polishStyle =
            mode == DictationPostProcessingMode::native ? styleProfile : std::nullopt;
        const std::shared_ptr<LocalTextModelRewriting> rewriter = localTextModelRewriter;
        localDictationPolishRetry = [rewriter, transcript = transcription.transcript, request,
                                     model = rewriteContext->record, file = rewriteContext->fileURL,
                                     polishStyle, personalDictionary] {
            return runLocalPolish(rewriter, transcript, request, model, file, polishStyle,
                                  personalDictionary);
        };

        dictationState.set(DictationLoopState::processing(DictationProcessingStage::polishing));
        changeVoiceSessionOf(*this, sessionID, [](VoiceSessionMetadata& record) {
            record.durableStage = DurableDictationStage::polishing;
        });

        std::exception_ptr polishError;
        std::optional<LocalTextModelRewriteResult> polished;
        try {
            polished = co_await runLocalPolish(rewriter, transcription.transcript, request,
                                               rewriteContext->record, rewriteContext->fileURL,
                                               polishStyle, personalDictionary);
        } catch (...) { // cancellation included: the raw transcript is kept all the same
            polishError = std::current_exception();
        }
        std::string polishedText;
        if (!polishError) {
            polishedText = cleanPolishedText(polished->text);
            if (polishedText.empty()) {
                polishError =
                    std::make_exception_ptr(LocalDictationPostProcessingError::emptyResult());
            }
        }
        if (polishError) {
            localDictationPolishRetryJobID.set(jobID);
            co_return presentLocalDictationRawTranscriptFallback(transcription, recording, mode,
                                                                 polishError);
        }
        localDictationPolishRetry = nullptr;
        finalText = std::move(polishedText);
        polishModelID = polished->modelID;
    }

    if (unicode::isBlank(finalText)) {
        throw LocalWhisperTranscriberError::emptyTranscript();
    }

    const std::string modelsLabel =
        polishModelID ? transcription.modelID + "+" + *polishModelID : transcription.modelID;
    if (polishModelID) {
        result.polishedText = finalText;
        result.postProcessingProvider = "llama.cpp";
        result.postProcessingModel = polishModelID;
    }
    result.resultText = finalText;
    result.model = modelsLabel;
    lastDictationResult.set(result);
    changeVoiceSessionOf(*this, sessionID, [&](VoiceSessionMetadata& record) {
        record.status = VoiceSessionStatus::completed;
        record.durableStage = DurableDictationStage::ready;
        record.provider = Text("local");
        record.model = Text(modelsLabel);
    });

    const std::int64_t finalCharacters = characterCount(finalText);
    {
        UsageLedgerEvent event = localUsageEvent(services.currentDate(), "local_voice.apply");
        event.provider = Text("local");
        event.model = Text(modelsLabel);
        event.outputCharacterCount = finalCharacters;
        event.wordEstimate = usageWordEstimate(finalText);
        event.latencyBucket = UsageLedgerEvent::latencyBucketFor(
            millisecondsBetween(runStartedAt, services.currentDate()));
        recordUsage(UsageLedgerEvent::make(event));
    }
    recordLocalProcessing("local_voice.apply",
                          "transcript_chars=" + std::to_string(transcriptCharacters) +
                              ", output_chars=" + std::to_string(finalCharacters) +
                              ", post_processing=" + std::string(rawValue(mode)) +
                              ", models=" + modelsLabel);

    dictationState.set(DictationLoopState::processing(DictationProcessingStage::applying));
    pendingUndo.set(std::nullopt);

    if (!insertionTarget) {
        recordLocalProcessing("local_voice.autoinsert.deferred",
                              "reason=no_target_app, target=" + targetAppName);
        logInsertionEnding("local_dictation", InsertionEnding::held("no_target_app"));
        showStatus("Local dictation is ready. Use Paste or Copy from Murla.");
        co_return true;
    }

    if (!services.insertDictationText) {
        // Nothing can write into other applications here: the text waits in the popover.
        recordLocalProcessing("local_voice.autoinsert.deferred",
                              "reason=no_target_app, target=" + insertionTarget->appName);
        logInsertionEnding("local_dictation", InsertionEnding::held("no_target_app"));
        showStatus("Local dictation is ready. Use Paste or Copy from Murla.");
        co_return true;
    }
    const auto insert = services.insertDictationText;
    const DictationInsertionOutcome outcome = co_await insert(*insertionTarget, finalText);
    logInsertionEnding("local_dictation", InsertionEnding::of(outcome));
    switch (outcome.kind) {
    case DictationInsertionOutcome::Kind::confirmed:
        changeVoiceSessionOf(*this, sessionID, [](VoiceSessionMetadata& record) {
            record.durableStage = DurableDictationStage::applied;
        });
        recordLocalProcessing("local_voice.apply",
                              "Accessibility value replaced for local dictation");
        showStatus("Local dictation inserted in " + insertionTarget->appName +
                   ". Undo may be available there.");
        break;
    case DictationInsertionOutcome::Kind::indeterminate:
        recordLocalProcessing("local_voice.apply",
                              "Accessibility value write indeterminate for local dictation");
        showStatus("Local dictation may have been inserted in " + insertionTarget->appName +
                   ". Murla did not paste it again.");
        break;
    case DictationInsertionOutcome::Kind::deferred: {
        const DictationInsertionDeferReason reason =
            outcome.deferReason.value_or(DictationInsertionDeferReason::fieldChanged);
        recordLocalProcessing("local_voice.autoinsert.deferred",
                              "reason=" + std::string(rawValue(reason)) +
                                  ", target=" + insertionTarget->appName);
        showStatus(reason == DictationInsertionDeferReason::sensitiveField
                       ? "Local dictation is ready, but the target is now sensitive. Use Paste "
                         "or Copy from Murla."
                       : "Local dictation is ready. The original caret changed; use Paste or "
                         "Copy from Murla.");
        break;
    }
    }
    co_return true;
}

bool MurlaAppState::presentLocalDictationRawTranscriptFallback(
    const LocalWhisperTranscriptionResult& transcription, const RecordedAudioFile& recording,
    DictationPostProcessingMode postProcessingMode, const std::exception_ptr& error) {
    DictationResult result;
    result.jobID = "local-" + recording.metadata.sessionID.string();
    result.transcript = transcription.transcript;
    result.postProcessingMode = postProcessingMode;
    result.processingRoute = ProcessingMode::local;
    result.provider = "local";
    result.model = transcription.modelID;
    result.transcriptionProvider = transcription.provider;
    result.transcriptionModel = transcription.modelID;
    result.detectedLanguageCode = transcription.languageCode;
    lastDictationResult.set(result);

    changeVoiceSessionOf(*this, recording.metadata.sessionID, [&](VoiceSessionMetadata& record) {
        record.status = VoiceSessionStatus::failed;
        record.durableStage = DurableDictationStage::ready;
        record.provider = Text(transcription.provider);
        record.model = Text(transcription.modelID);
    });

    const std::string errorClass = usageErrorClass(error);
    UsageLedgerEvent event = localUsageEvent(services.currentDate(), "local_voice.job.degraded");
    event.provider = Text(transcription.provider);
    event.model = Text(transcription.modelID);
    event.outputCharacterCount = characterCount(transcription.transcript);
    event.wordEstimate = usageWordEstimate(transcription.transcript);
    event.errorClass = errorClass;
    recordUsage(UsageLedgerEvent::make(event));
    recordLocalProcessing("local_voice.job.degraded",
                          "post_processing=" + std::string(rawValue(postProcessingMode)) +
                              ", raw_transcript_preserved=true, error_class=" + errorClass);
    showStatus(std::string(displayName(postProcessingMode)) +
               " processing failed. The raw speech-to-text transcript was preserved. Use Paste "
               "or Copy from Murla.");
    return true;
}

Task<void> MurlaAppState::retryLastLocalDictationPolish() {
    if (hasActiveDictationSession() || isRetryingLocalDictationPolish.value() ||
        !localDictationPolishRetry || !localDictationPolishRetryJobID.value() ||
        !lastDictationResult.value() ||
        lastDictationResult.value()->jobID != *localDictationPolishRetryJobID.value()) {
        co_return;
    }
    const std::shared_ptr<MurlaAppState> self = shared_from_this();
    const std::string retriedJobID = *localDictationPolishRetryJobID.value();
    // A copy: a new dictation may replace the stored closure while this one runs.
    const std::function<Task<LocalTextModelRewriteResult>()> retry = localDictationPolishRetry;
    isRetryingLocalDictationPolish.set(true);

    std::exception_ptr failure;
    LocalTextModelRewriteResult polished;
    try {
        polished = co_await retry();
    } catch (...) {
        failure = std::current_exception();
    }
    std::string polishedText;
    if (!failure) {
        polishedText = cleanPolishedText(polished.text);
        if (polishedText.empty()) {
            failure = std::make_exception_ptr(LocalDictationPostProcessingError::emptyResult());
        }
    }
    if (failure) {
        showStatus("Processing failed again. The raw transcript remains available.");
        recordLocalProcessing("local_voice.polish_retry_failed",
                              "error_class=" + usageErrorClass(failure));
        isRetryingLocalDictationPolish.set(false);
        co_return;
    }

    const std::optional<DictationResult>& current = lastDictationResult.value();
    if (!current || current->jobID != retriedJobID) {
        isRetryingLocalDictationPolish.set(false);
        co_return;
    }
    DictationResult upgraded = *current;
    upgraded.polishedText = polishedText;
    upgraded.resultText = polishedText;
    upgraded.postProcessingProvider = "llama.cpp";
    upgraded.postProcessingModel = polished.modelID;
    lastDictationResult.set(upgraded);
    localDictationPolishRetryJobID.set(std::nullopt);
    localDictationPolishRetry = nullptr;
    showStatus("Dictation processing complete. Use Copy or Paste.");
    isRetryingLocalDictationPolish.set(false);
}

} // namespace murla
