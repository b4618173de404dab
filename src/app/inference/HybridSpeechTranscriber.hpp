#pragma once

// The one object through which dictation is transcribed on the machine. It keeps at most one
// Parakeet recogniser loaded, prepares it on demand, unloads it after a period without use (and
// tells its owner which load went away by a generation number), and forwards Whisper-model
// requests unchanged to its fallback.
//
// An actor: every operation runs on its executor and other calls may run at each await. No lock
// is held across a fetch, load or transcription; a transcription in flight keeps using the
// recogniser it took at its start even if the recogniser is unloaded meanwhile.

#include "app/inference/LocalWhisperTranscribing.hpp"
#include "app/inference/SpeechRecognitionEngine.hpp"
#include "base/async/Executor.hpp"
#include "base/async/TaskHandle.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace murla {

class HybridSpeechTranscriber final : public LocalWhisperTranscribing,
                                      public std::enable_shared_from_this<HybridSpeechTranscriber> {
public:
    static constexpr std::string_view kParakeetModelID = "parakeet-tdt-0.6b-v3-coreml";

    struct PreparedTranscription {
        LocalWhisperTranscriptionResult result;
        std::uint64_t generation = 0;
    };

    // `idleTimeoutSeconds` below 1 (or not a number) is raised to 1, and held below what a
    // nanosecond count can take. `executor` is the actor's.
    static std::shared_ptr<HybridSpeechTranscriber>
    make(std::shared_ptr<LocalWhisperTranscribing> fallback,
         std::shared_ptr<SpeechRecognitionEngine> engine, double idleTimeoutSeconds,
         std::function<void(std::uint64_t)> onIdleUnload, Executor& executor);

    std::uint64_t idleTimeoutNanoseconds() const { return idleTimeoutNanoseconds_; }
    static std::uint64_t idleTimeoutNanoseconds(double seconds);

    // How results of the on-device engine name it ("provider" of a transcription).
    std::string providerLabel() const { return engine_->providerLabel(); }

    // The generation of the recogniser loaded when it returns.
    Task<std::uint64_t> prepare();
    Task<void> unload();
    Task<PreparedTranscription> transcribePrepared(RecordedAudioFile recording,
                                                   std::optional<std::string> languageCode);
    // Whisper models: the fallback's answer, untouched; the recogniser and its timer are not.
    Task<LocalWhisperTranscriptionResult>
    transcribe(RecordedAudioFile recording, LocalModelRecord model, std::filesystem::path modelFile,
               std::optional<std::string> languageCode) override;

    HybridSpeechTranscriber(std::shared_ptr<LocalWhisperTranscribing> fallback,
                            std::shared_ptr<SpeechRecognitionEngine> engine,
                            double idleTimeoutSeconds,
                            std::function<void(std::uint64_t)> onIdleUnload, Executor& executor);
    // Stops the idle timer, so that no sleeping task outlives the transcriber.
    ~HybridSpeechTranscriber() override;

private:
    Task<std::uint64_t> prepareOnActor();
    Task<void> unloadOnActor();
    Task<PreparedTranscription> transcribePreparedOnActor(RecordedAudioFile recording,
                                                          std::optional<std::string> languageCode);
    Task<LocalWhisperTranscriptionResult>
    transcribeWithParakeet(std::shared_ptr<SpeechRecognizer> recognizer,
                           RecordedAudioFile recording, std::optional<std::string> languageCode);
    void scheduleIdleUnload();
    void cancelIdleUnload();
    Task<void> unloadAfterIdleTimeout();
    static Task<void> idleTimer(std::weak_ptr<HybridSpeechTranscriber> actor,
                                Executor::Duration delay);

    // Runs `task` on the actor's executor and waits for it there.
    template <class T> Task<T> onActor(Task<T> task);

    std::shared_ptr<LocalWhisperTranscribing> fallback_;
    std::shared_ptr<SpeechRecognitionEngine> engine_;
    std::uint64_t idleTimeoutNanoseconds_;
    std::function<void(std::uint64_t)> onIdleUnload_;
    Executor& executor_;
    // Touched on the executor only.
    std::shared_ptr<SpeechRecognizer> manager_;
    std::uint64_t managerGeneration_ = 0;
    std::optional<TaskHandle<void>> idleUnloadTask_;
};

} // namespace murla
