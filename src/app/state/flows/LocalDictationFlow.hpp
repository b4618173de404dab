#pragma once

// The local dictation route: a finished take transcribed on this computer (Parakeet through the
// hybrid transcriber, or a Whisper model through the helper program), polished by the local text
// model in Fix and Native, published for the popover and inserted where the dictation started.
// A polish that fails never loses the dictation: the raw transcript is kept and the same polish
// can be tried again with Retry processing.
//
// The state object owns one and forwards its two operations. The flow writes the state object's
// published surface (the loop state, the shown result, the take's record, the status line, the
// activity log and usage) and uses its model selection and transcribers, so it works on the state
// object itself; what it keeps of its own is the retry of the last polish.

#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/dictation/DictationSessionSettingsSnapshot.hpp"
#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/LocalWhisperTranscribing.hpp"
#include "app/state/DictationResult.hpp"
#include "base/Dates.hpp"
#include "base/Uuid.hpp"
#include "base/async/Task.hpp"
#include "core/storage/RecordedAudioFile.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace murla {

class MurlaAppState;

class LocalDictationFlow {
public:
    explicit LocalDictationFlow(MurlaAppState& state) : state_(state) {}
    LocalDictationFlow(const LocalDictationFlow&) = delete;
    LocalDictationFlow& operator=(const LocalDictationFlow&) = delete;

    // Turns a finished local take into text: transcribes it, polishes it in Fix and Native,
    // publishes the result and inserts it where the dictation started, or leaves it for Paste and
    // Copy. The settings come from the snapshot frozen at recording start (without one: the
    // current settings). True when the dictation reached its end here, a kept raw transcript
    // included. Throws the model-selection or transcription error, or
    // LocalWhisperTranscriberError::emptyTranscript for a text that is empty.
    Task<bool> process(RecordedAudioFile recording, std::string targetAppName,
                       std::optional<DictationPostProcessingMode> postProcessingMode,
                       std::optional<ProcessingMode> processingRoute,
                       std::optional<DictationSessionSettingsSnapshot> sessionSettings,
                       std::optional<DictationInsertionTarget> insertionTarget);
    // Retry processing: the same polish of the same transcript once more; on success the shown
    // result gets the polished text. Nothing while a dictation runs or a retry is under way.
    Task<void> retryPolish();

private:
    friend struct MurlaAppStateTestAccess;

    // What a take is processed with: frozen at recording start, else chosen now.
    struct Inputs {
        // None: Parakeet.
        std::optional<LocalDictationModelSnapshot> transcription;
        // None: no polish.
        std::optional<LocalDictationModelSnapshot> rewrite;
        std::optional<StyleProfileDocument> styleProfile;
        std::optional<PersonalDictionaryDocument> personalDictionary;
        std::optional<std::string> languageCode;
    };
    struct Polished {
        std::string text;
        std::string modelID;
    };

    // The steps of one take, in order.
    Inputs inputsFor(const std::optional<DictationSessionSettingsSnapshot>& sessionSettings,
                     DictationPostProcessingMode mode, ProcessingMode route) const;
    // Marks the take transcribing, transcribes it and records the usage; the transcriber's
    // errors pass.
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile recording, Inputs inputs);
    void recordTranscription(const RecordedAudioFile& recording,
                             const LocalWhisperTranscriptionResult& transcription,
                             Timestamp startedAt);
    // The raw transcript as the shown result, the previous polish retry forgotten.
    DictationResult publishTranscript(const LocalWhisperTranscriptionResult& transcription,
                                      DictationPostProcessingMode mode, const Uuid& sessionID);
    // The polish, kept for Retry processing while it has not succeeded; the error (cancellation
    // included) when it failed or gave nothing.
    Task<std::variant<Polished, std::exception_ptr>>
    polish(std::string transcript, DictationPostProcessingMode mode, Inputs inputs, Uuid sessionID);
    // The final text as the shown result and in the take's record and usage.
    void publishFinalText(DictationResult result, const std::string& finalText,
                          const std::optional<std::string>& polishModelID,
                          const LocalWhisperTranscriptionResult& transcription,
                          const Uuid& sessionID, DictationPostProcessingMode mode,
                          Timestamp runStartedAt);
    // Where the text goes: the insertion target, else the popover's Paste and Copy.
    Task<void> deliver(std::optional<DictationInsertionTarget> insertionTarget,
                       std::string targetAppName, std::string finalText, Uuid sessionID);
    // A failed polish keeps the dictation: the raw transcript is published for Paste and Copy.
    // Always true.
    bool presentRawTranscriptFallback(const LocalWhisperTranscriptionResult& transcription,
                                      const RecordedAudioFile& recording,
                                      DictationPostProcessingMode postProcessingMode,
                                      const std::exception_ptr& error);

    MurlaAppState& state_;
    // Retry of the last local post-processing.
    std::function<Task<LocalTextModelRewriteResult>()> polishRetry_;
};

} // namespace murla
