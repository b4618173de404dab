#pragma once

// The local dictation route: a finished take transcribed on this computer (Parakeet through the
// hybrid transcriber, or a Whisper model through the helper program), polished by the local text
// model in Fix and Native, published for the popover and inserted where the dictation started.
// A polish that fails never loses the dictation: the raw transcript is kept and the same polish
// can be tried again with Retry processing.
//
// The state object owns one and forwards its two operations. The flow is handed, in its Ports,
// the published values it writes (the shown result, the polish retry's job and its progress, the
// pending undo, the Parakeet state), the settings it reads for a take without
// frozen ones, the rewriter, and function values for the local models' flow (the model choice and
// the transcribers), the dictation loop (the take's record, whether a dictation runs), the status
// line, the activity log, usage and the lifecycle log; what it keeps of its own is the retry of
// the last polish.

#include "app/delivery/DictationInsertionOutcome.hpp"
#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/delivery/InsertionEnding.hpp"
#include "app/dictation/DictationSessionSettingsSnapshot.hpp"
#include "app/dictation/LocalDictationModels.hpp"
#include "app/dictation/ParakeetRuntimeState.hpp"
#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/LocalWhisperTranscribing.hpp"
#include "app/rewrite/PendingUndo.hpp"
#include "app/state/DictationResult.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/TakeProgress.hpp"
#include "base/Dates.hpp"
#include "base/Published.hpp"
#include "base/Uuid.hpp"
#include "base/async/Task.hpp"
#include "core/storage/RecordedAudioFile.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace murla {

class HybridSpeechTranscriber;

class LocalDictationFlow final : public std::enable_shared_from_this<LocalDictationFlow> {
public:
    // Writes a finished dictation's text where the dictation started, verified.
    using DictationInserter = std::function<Task<DictationInsertionOutcome>(
        DictationInsertionTarget target, std::string text)>;

    // What the flow reads and writes of the state object, and the calls it makes into its
    // siblings.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        // The result the popover shows, the raw transcript first.
        Published<std::optional<DictationResult>>& lastDictationResult;
        // The job whose failed polish Retry processing offers, and whether a retry runs.
        Published<std::optional<std::string>>& polishRetryJobID;
        Published<bool>& isRetryingPolish;
        // Cleared when the text is about to be inserted.
        Published<std::optional<PendingUndo>>& pendingUndo;
        // Ready once Parakeet has transcribed a take.
        Published<ParakeetRuntimeState>& parakeetState;
        // The current settings, read for a take without frozen ones.
        const Published<DictationPostProcessingMode>& postProcessingMode;
        const Published<ProcessingMode>& activeMode;
        // The local text model that polishes.
        const std::shared_ptr<LocalTextModelRewriting>& rewriter;
        // The inserter installed now; empty while there is none (the text then waits for Paste).
        std::function<DictationInserter()> dictationInserter;
        // The style editor and the personal dictionary as they are now.
        std::function<StyleProfileDocument()> currentStyleProfile;
        std::function<PersonalDictionaryDocument()> currentPersonalDictionary;
        // The local models' flow: the models the current settings choose (or why none can be
        // used), the two transcribers, and the Parakeet generation a take made resident.
        std::function<LocalDictationModelContexts(DictationPostProcessingMode mode,
                                                  ProcessingMode route)>
            dictationModels;
        std::function<std::shared_ptr<HybridSpeechTranscriber>()> hybridTranscriber;
        std::function<std::shared_ptr<LocalWhisperTranscribing>()> whisperTranscriber;
        std::function<void(std::uint64_t generation)> setParakeetResidentGeneration;
        // The dictation loop: the take's progress, which it shows (transcribing, polishing,
        // applying) and writes into the take's record, and whether a dictation is under way.
        std::function<void(const Uuid& sessionID, const TakeProgress& progress)> reportTakeProgress;
        std::function<bool()> hasActiveDictationSession;
    };

    static std::shared_ptr<LocalDictationFlow> make(Ports ports);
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

    explicit LocalDictationFlow(Ports ports) : ports_(std::move(ports)) {}

    // What a take or a retry holds until it ends: the flow and the owner of its ports.
    struct Hold {
        std::shared_ptr<LocalDictationFlow> flow;
        std::shared_ptr<const void> owner;
    };
    Hold hold() { return Hold{shared_from_this(), ports_.context.retainOwner()}; }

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

    Ports ports_;
    // Retry of the last local post-processing.
    std::function<Task<LocalTextModelRewriteResult>()> polishRetry_;
};

} // namespace murla
