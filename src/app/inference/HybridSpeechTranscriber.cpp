/*
 * Transcribes speech with a recogniser that is loaded on demand, kept for reuse and unloaded after
 * an idle period; requests that name a model file go to a fallback transcriber. The public methods
 * spawn their work on one executor and wait for it. Loading suspends several times, so other calls
 * can run in between and the state is checked again afterwards. Preparing or transcribing cancels
 * the idle timer first and starts it anew at the end, and a generation number tells callers which
 * loaded recogniser a result or an unload refers to.
 */
#include "app/inference/HybridSpeechTranscriber.hpp"

#include "base/Unicode.hpp"
#include "base/async/Sleep.hpp"

#include <cmath>
#include <limits>

namespace murla {

HybridSpeechTranscriber::HybridSpeechTranscriber(std::shared_ptr<LocalWhisperTranscribing> fallback,
                                                 std::shared_ptr<SpeechRecognitionEngine> engine,
                                                 double idleTimeoutSeconds,
                                                 std::function<void(std::uint64_t)> onIdleUnload,
                                                 Executor& executor)
    : fallback_(std::move(fallback)), engine_(std::move(engine)),
      idleTimeoutNanoseconds_(idleTimeoutNanoseconds(idleTimeoutSeconds)),
      onIdleUnload_(std::move(onIdleUnload)), executor_(executor) {}

HybridSpeechTranscriber::~HybridSpeechTranscriber() {
    cancelIdleUnload();
}

std::shared_ptr<HybridSpeechTranscriber>
HybridSpeechTranscriber::make(std::shared_ptr<LocalWhisperTranscribing> fallback,
                              std::shared_ptr<SpeechRecognitionEngine> engine,
                              double idleTimeoutSeconds,
                              std::function<void(std::uint64_t)> onIdleUnload, Executor& executor) {
    return std::make_shared<HybridSpeechTranscriber>(std::move(fallback), std::move(engine),
                                                     idleTimeoutSeconds, std::move(onIdleUnload),
                                                     executor);
}

std::uint64_t HybridSpeechTranscriber::idleTimeoutNanoseconds(double seconds) {
    // The timer sleeps on a signed nanosecond clock: about 292 years is the most it can wait.
    constexpr double kLongest =
        static_cast<double>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
    // The negated test also sends NaN to the one-second minimum. 0.5 becomes 1,000,000,000 ns, 90
    // becomes 90,000,000,000 ns, and infinity is cut to kLongest.
    const double clamped = !(seconds > 1) ? 1.0 : std::min(seconds, kLongest);
    return static_cast<std::uint64_t>(clamped * 1e9);
}

template <class T> Task<T> HybridSpeechTranscriber::onActor(Task<T> task) {
    auto handle = spawn(executor_, std::move(task));
    co_return co_await handle;
}

Task<std::uint64_t> HybridSpeechTranscriber::prepare() {
    // Held in the coroutine frame so the object outlives the spawned work, which uses it through a
    // plain this pointer.
    auto self = shared_from_this();
    co_return co_await onActor(prepareOnActor());
}

Task<void> HybridSpeechTranscriber::unload() {
    auto self = shared_from_this();
    co_await onActor(unloadOnActor());
}

Task<HybridSpeechTranscriber::PreparedTranscription>
HybridSpeechTranscriber::transcribePrepared(RecordedAudioFile recording,
                                            std::optional<std::string> languageCode) {
    auto self = shared_from_this();
    co_return co_await onActor(
        transcribePreparedOnActor(std::move(recording), std::move(languageCode)));
}

// Goes straight to the fallback, leaving the loaded recogniser, its generation and the idle timer
// untouched.
Task<LocalWhisperTranscriptionResult>
HybridSpeechTranscriber::transcribe(RecordedAudioFile recording, LocalModelRecord model,
                                    std::filesystem::path modelFile,
                                    std::optional<std::string> languageCode) {
    auto self = shared_from_this();
    co_return co_await onActor(fallback_->transcribe(
        std::move(recording), std::move(model), std::move(modelFile), std::move(languageCode)));
}

Task<std::uint64_t> HybridSpeechTranscriber::prepareOnActor() {
    cancelIdleUnload();
    if (manager_) {
        scheduleIdleUnload();
        co_return managerGeneration_;
    }
    const std::filesystem::path folder = co_await engine_->fetchModel();
    std::shared_ptr<SpeechModelSet> models = co_await engine_->loadModels(folder);
    std::shared_ptr<SpeechRecognizer> recognizer = engine_->createRecognizer();
    // C++ does not allow co_await inside a catch handler, so the exception is kept, the recogniser
    // is cleaned up outside the handler, and only then is the exception thrown again.
    std::exception_ptr failure;
    try {
        co_await engine_->initialize(recognizer, std::move(models));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        co_await recognizer->cleanUp();
        std::rethrow_exception(failure);
    }
    if (manager_) {
        // Another preparation stored its recogniser while this one loaded: keep that one.
        co_await recognizer->cleanUp();
    } else {
        manager_ = std::move(recognizer);
        // Counts only stored recognisers: if two preparations overlap at generation 0, the first
        // to finish stores its own and both return 1.
        ++managerGeneration_;
    }
    scheduleIdleUnload();
    co_return managerGeneration_;
}

Task<void> HybridSpeechTranscriber::unloadOnActor() {
    cancelIdleUnload();
    // Emptying manager_ before the await means a call that runs during cleanUp() finds no
    // recogniser and loads a new one rather than using this one.
    if (std::shared_ptr<SpeechRecognizer> recognizer = std::move(manager_)) {
        manager_.reset();
        co_await recognizer->cleanUp();
    }
}

Task<HybridSpeechTranscriber::PreparedTranscription>
HybridSpeechTranscriber::transcribePreparedOnActor(RecordedAudioFile recording,
                                                   std::optional<std::string> languageCode) {
    cancelIdleUnload();
    if (!manager_) {
        co_await prepareOnActor();
        // prepareOnActor() has just started the timer; without this second cancel it could fire
        // during the transcription.
        cancelIdleUnload();
        if (!manager_) {
            throw LocalWhisperTranscriberError::executableNotFound();
        }
    }
    std::shared_ptr<SpeechRecognizer> recognizer = manager_;
    std::exception_ptr failure;
    std::optional<LocalWhisperTranscriptionResult> result;
    try {
        result = co_await transcribeWithParakeet(std::move(recognizer), std::move(recording),
                                                 std::move(languageCode));
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // transcribeWithParakeet() starts the timer only once it has text, so an error or an empty
        // transcript would otherwise leave the recogniser loaded with no timer running.
        scheduleIdleUnload();
        std::rethrow_exception(failure);
    }
    co_return PreparedTranscription{std::move(*result), managerGeneration_};
}

Task<LocalWhisperTranscriptionResult>
HybridSpeechTranscriber::transcribeWithParakeet(std::shared_ptr<SpeechRecognizer> recognizer,
                                                RecordedAudioFile recording,
                                                std::optional<std::string> languageCode) {
    const std::optional<std::string> hint = engine_->languageHint(languageCode);
    const std::string text = unicode::trim(co_await recognizer->transcribe(recording.path, hint));
    if (text.empty()) {
        throw LocalWhisperTranscriberError::emptyTranscript();
    }
    scheduleIdleUnload();
    co_return LocalWhisperTranscriptionResult{text, std::string(kParakeetModelID),
                                              engine_->providerLabel(), std::move(languageCode)};
}

void HybridSpeechTranscriber::cancelIdleUnload() {
    if (idleUnloadTask_) {
        idleUnloadTask_->cancel();
        idleUnloadTask_.reset();
    }
}

void HybridSpeechTranscriber::scheduleIdleUnload() {
    // Replaces a pending timer, so one handle at most is held and each call restarts the full
    // delay.
    cancelIdleUnload();
    const auto delay =
        Executor::Duration(static_cast<Executor::Duration::rep>(idleTimeoutNanoseconds_));
    idleUnloadTask_ = spawn(executor_, idleTimer(weak_from_this(), delay));
}

// Waits with only a weak reference, so a pending timer does not keep the transcriber alive; the
// strong one is taken after the delay and lasts through the unload.
Task<void> HybridSpeechTranscriber::idleTimer(std::weak_ptr<HybridSpeechTranscriber> actor,
                                              Executor::Duration delay) {
    try {
        co_await sleepFor(delay);
    } catch (const CancellationError&) {
        co_return;
    }
    // Cancellation can arrive after the sleep has ended normally, when no exception reports it.
    if (isCancelled()) {
        co_return;
    }
    if (std::shared_ptr<HybridSpeechTranscriber> self = actor.lock()) {
        co_await self->unloadAfterIdleTimeout();
    }
}

Task<void> HybridSpeechTranscriber::unloadAfterIdleTimeout() {
    // Dropped first so that a cancelIdleUnload() during the clean-up below finds no handle to this
    // running task and cannot cancel it halfway.
    idleUnloadTask_.reset();
    // Read before the await: if generation 3 is being cleaned up while a preparation stores 4, the
    // callback must still report 3.
    const std::uint64_t generation = managerGeneration_;
    if (std::shared_ptr<SpeechRecognizer> recognizer = std::move(manager_)) {
        manager_.reset();
        co_await recognizer->cleanUp();
    }
    if (onIdleUnload_) {
        onIdleUnload_(generation);
    }
}

} // namespace murla
