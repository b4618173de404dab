// The hybrid transcriber's lifecycle and interleavings, with a stand-in engine whose steps take
// virtual time, so a test decides exactly which call runs at each await.

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/InferenceFixtures.hpp"
#include "base/async/Sleep.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Shared by reference between the test, the engine and its recognisers, so a change made by the
// test applies to steps already under way as well as to later ones.
struct EngineScript {
    // Spent once each in fetching, loading and initialising, so a full preparation takes 30 ms of
    // virtual time by default.
    std::chrono::milliseconds loadTime = 10ms;
    std::chrono::milliseconds transcribeTime = 10ms;
    bool fetchFails = false;
    bool initializeFails = false;
    bool transcribeFails = false;
    // The surrounding whitespace shows whether the transcriber trims what the engine returns.
    std::string text = " hello there \n";
    // What happened.
    int fetches = 0;
    int recognizersMade = 0;
    int cleanUps = 0;
    std::vector<std::optional<std::string>> hints;
};

class ScriptedRecognizer final : public SpeechRecognizer {
public:
    explicit ScriptedRecognizer(EngineScript& script) : script_(script) {}
    Task<std::string> transcribe(std::filesystem::path, std::optional<std::string> hint) override {
        // The hint is noted before the wait, whereas the failure flag and the text are read after
        // it. A test can thus change the outcome while the call is suspended.
        script_.hints.push_back(hint);
        co_await sleepFor(script_.transcribeTime);
        if (script_.transcribeFails) {
            throw std::runtime_error("decoder failed");
        }
        co_return script_.text;
    }
    Task<void> cleanUp() override {
        ++script_.cleanUps;
        co_return;
    }

private:
    EngineScript& script_;
};

class ScriptedEngine final : public SpeechRecognitionEngine {
public:
    explicit ScriptedEngine(EngineScript& script) : script_(script) {}
    Task<std::filesystem::path> fetchModel() override {
        ++script_.fetches;
        co_await sleepFor(script_.loadTime);
        if (script_.fetchFails) {
            throw std::runtime_error("offline");
        }
        co_return std::filesystem::path("/cache/parakeet");
    }
    Task<std::shared_ptr<SpeechModelSet>> loadModels(std::filesystem::path) override {
        co_await sleepFor(script_.loadTime);
        co_return std::make_shared<SpeechModelSet>();
    }
    std::shared_ptr<SpeechRecognizer> createRecognizer() override {
        // Counts recognisers made, including ones that are later discarded, so tests compare it
        // with cleanUps.
        ++script_.recognizersMade;
        return std::make_shared<ScriptedRecognizer>(script_);
    }
    Task<void> initialize(std::shared_ptr<SpeechRecognizer>,
                          std::shared_ptr<SpeechModelSet>) override {
        co_await sleepFor(script_.loadTime);
        // Fails only after the recogniser exists, unlike a failed fetch, so this is the path on
        // which the caller has something to clean up.
        if (script_.initializeFails) {
            throw std::runtime_error("models unusable");
        }
    }
    std::optional<std::string> languageHint(const std::optional<std::string>& code) const override {
        // The hint differs from the code on purpose of comparison: "de" becomes "german", so a
        // test can tell which of the two reached the recogniser and which reached the result.
        return code == "de" ? std::optional<std::string>("german") : std::nullopt;
    }
    std::string providerLabel() const override { return "parakeet.cpp"; }

private:
    EngineScript& script_;
};

class FallbackRecorder final : public LocalWhisperTranscribing {
public:
    std::vector<std::tuple<RecordedAudioFile, LocalModelRecord, std::filesystem::path,
                           std::optional<std::string>>>
        calls;
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile recording,
                                                     LocalModelRecord model,
                                                     std::filesystem::path file,
                                                     std::optional<std::string> language) override {
        // Arguments are stored as received, which lets a test check that nothing was normalised on
        // the way.
        calls.emplace_back(recording, model, file, language);
        co_return LocalWhisperTranscriptionResult{"from whisper", std::string(model.id),
                                                  "whisper.cpp", language};
    }
};

// Drives the transcriber on a manual clock. Nothing moves unless a test calls start, finish or
// advanceBy, so overlapping calls are set up by starting one and leaving it suspended.
class HybridTest : public ::testing::Test {
protected:
    // The transcriber goes first and its cancelled timer runs out, as on a running actor.
    ~HybridTest() override {
        subject.reset();
        executor.runUntilIdle();
    }

    template <class T> TaskHandle<T> start(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        // Runs the task up to its first timed wait without moving the clock, so the caller gets
        // control back while the engine step is still pending.
        executor.runUntilIdle();
        return handle;
    }
    template <class T> T finish(TaskHandle<T>& handle) {
        while (!handle.isDone()) {
            // Steps of 1 ms keep the clock close to the moment of completion, which the idle timer
            // checks depend on. A task waiting for something that time does not bring about would
            // loop here forever.
            executor.advanceBy(1ms);
        }
        // Rethrows the exception of a failed task, which is what the EXPECT_THROW checks rely on.
        return handle.result();
    }
    template <class T> T run(Task<T> task) {
        auto handle = start(std::move(task));
        return finish(handle);
    }

    // The executor and the script are declared before the subject because its initialiser uses
    // them, and because members are destroyed in reverse order they also outlive it.
    ManualExecutor executor;
    EngineScript script;
    std::shared_ptr<FallbackRecorder> fallback = std::make_shared<FallbackRecorder>();
    std::vector<std::uint64_t> idleUnloads;
    RecordedAudioFile recording{"/tmp/take.wav", 3, 96000, {}};
    // The idle timeout is 300 seconds, so tests advance by 301 to be past it. The callback keeps
    // the generation of each idle unload.
    std::shared_ptr<HybridSpeechTranscriber> subject = HybridSpeechTranscriber::make(
        fallback, std::make_shared<ScriptedEngine>(script), 300,
        [this](std::uint64_t generation) { idleUnloads.push_back(generation); }, executor);
};

TEST(HybridSpeechTranscriberTimeout, IsAtLeastOneSecondAndFits) {
    EXPECT_EQ(HybridSpeechTranscriber::idleTimeoutNanoseconds(0), 1'000'000'000U);
    EXPECT_EQ(HybridSpeechTranscriber::idleTimeoutNanoseconds(0.5), 1'000'000'000U);
    // A NaN compares false with everything, so it has to end up at the one second minimum too.
    EXPECT_EQ(HybridSpeechTranscriber::idleTimeoutNanoseconds(std::nan("")), 1'000'000'000U);
    EXPECT_EQ(HybridSpeechTranscriber::idleTimeoutNanoseconds(300), 300'000'000'000U);
    // The seconds are multiplied by a billion, so huge values must be capped to stay within a
    // signed 64-bit nanosecond count.
    EXPECT_LE(HybridSpeechTranscriber::idleTimeoutNanoseconds(1e300),
              static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    EXPECT_LE(
        HybridSpeechTranscriber::idleTimeoutNanoseconds(std::numeric_limits<double>::infinity()),
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
}

TEST_F(HybridTest, PrepareLoadsOnceAndEachTimerRunsFromTheLastUse) {
    EXPECT_EQ(run(subject->prepare()), 1U);
    executor.advanceBy(200s);
    EXPECT_EQ(run(subject->prepare()), 1U); // loads nothing, restarts the timer
    EXPECT_EQ(script.recognizersMade, 1);
    // This is 499 seconds after the first load but only 299 after the second call, so a timer that
    // had not been restarted would already have fired.
    executor.advanceBy(299s);
    EXPECT_TRUE(idleUnloads.empty());
    executor.advanceBy(2s);
    EXPECT_EQ(idleUnloads, (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(script.cleanUps, 1);

    // Unloading by request tells nobody and keeps the generation; the next load is generation 2.
    EXPECT_EQ(run(subject->prepare()), 2U);
    run(subject->unload());
    EXPECT_EQ(script.cleanUps, 2);
    EXPECT_EQ(run(subject->prepare()), 3U);
    run(subject->unload());
    // Far beyond the timeout, which shows that a requested unload also stops the timer: the list
    // still holds only the idle unload of generation 1.
    executor.advanceBy(1000s);
    EXPECT_EQ(idleUnloads, (std::vector<std::uint64_t>{1}));
}

TEST_F(HybridTest, TranscribePreparesWhenNeededAndReportsTheGeneration) {
    const auto prepared = run(subject->transcribePrepared(recording, "de"));
    EXPECT_EQ(prepared.generation, 1U);
    // The transcript is trimmed and the language is the code the caller passed, while the
    // recogniser was given the engine's own hint.
    EXPECT_EQ(prepared.result,
              (LocalWhisperTranscriptionResult{"hello there", "parakeet-tdt-0.6b-v3-coreml",
                                               "parakeet.cpp", "de"}));
    EXPECT_EQ(script.hints, (std::vector<std::optional<std::string>>{"german"}));
    EXPECT_EQ(run(subject->transcribePrepared(recording, std::nullopt)).generation, 1U);
    // The second transcription reused the loaded recogniser, so the model was fetched once.
    EXPECT_EQ(script.fetches, 1);
}

TEST_F(HybridTest, BlankOrFailedTranscriptionsKeepTheRecogniserAndReArmTheTimer) {
    script.text = " \n\t ";
    auto blank = start(subject->transcribePrepared(recording, std::nullopt));
    // Caught by hand instead of with EXPECT_THROW because the error case has to be inspected as
    // well.
    try {
        finish(blank);
        FAIL();
    } catch (const LocalWhisperTranscriberError& error) {
        EXPECT_EQ(error.errorCase(), LocalWhisperTranscriberError::Case::emptyTranscript);
    }
    script.transcribeFails = true;
    EXPECT_THROW(run(subject->transcribePrepared(recording, std::nullopt)), std::runtime_error);
    EXPECT_EQ(script.recognizersMade, 1);
    EXPECT_EQ(script.cleanUps, 0);
    // Counted from the failed call. A single report for generation 1 shows that the timers armed
    // by the earlier calls were replaced and not left to fire as well.
    executor.advanceBy(301s);
    EXPECT_EQ(idleUnloads, (std::vector<std::uint64_t>{1}));
}

TEST_F(HybridTest, FailedPreparationsLeaveNothingBehind) {
    // A failed fetch comes before a recogniser is made, so it adds nothing to cleanUps. The
    // initialisation failure below is the one that accounts for the single clean-up.
    script.fetchFails = true;
    EXPECT_THROW(run(subject->prepare()), std::runtime_error);
    script.fetchFails = false;
    script.initializeFails = true;
    EXPECT_THROW(run(subject->transcribePrepared(recording, std::nullopt)), std::runtime_error);
    EXPECT_EQ(script.cleanUps, 1); // the recogniser that could not start is cleaned up
    executor.advanceBy(1000s);
    EXPECT_TRUE(idleUnloads.empty()); // no timer runs
    script.initializeFails = false;
    EXPECT_EQ(run(subject->prepare()), 1U); // the generation did not move
}

TEST_F(HybridTest, UnloadDuringATranscriptionLetsItFinishOnItsRecogniser) {
    run(subject->prepare());
    script.transcribeTime = 50ms;
    // Returns with the transcription suspended in its 50 ms wait, so the unload that follows lands
    // in the middle of it.
    auto transcription = start(subject->transcribePrepared(recording, std::nullopt));
    run(subject->unload()); // runs while the transcription awaits the engine
    EXPECT_EQ(script.cleanUps, 1);
    EXPECT_EQ(finish(transcription).result.transcript, "hello there");
    // The transcription re-armed the timer; it fires with nothing loaded and still reports.
    executor.advanceBy(301s);
    EXPECT_EQ(idleUnloads, (std::vector<std::uint64_t>{1}));
    // Still 1: the recogniser was cleaned up by the unload, and the timer must not do it a second
    // time.
    EXPECT_EQ(script.cleanUps, 1);
}

TEST_F(HybridTest, OverlappingPreparationsStoreOneRecogniser) {
    auto first = start(subject->prepare());
    // Starts while the first call is still fetching, so neither finds a stored recogniser and each
    // makes its own. Both report generation 1, because only one of them is stored and advances it.
    auto second = start(subject->prepare());
    EXPECT_EQ(finish(first), 1U);
    EXPECT_EQ(finish(second), 1U);
    EXPECT_EQ(script.recognizersMade, 2);
    EXPECT_EQ(script.cleanUps, 1); // the surplus one
    EXPECT_EQ(run(subject->prepare()), 1U);
}

TEST_F(HybridTest, WhisperRequestsGoToTheFallbackAndLeaveTheTimerAlone) {
    run(subject->prepare());
    executor.advanceBy(250s);
    LocalModelRecord model;
    model.id = std::string("whisper-small");
    // The language keeps its spaces and capitals, since the fallback must receive the request
    // unchanged.
    const auto result = run(subject->transcribe(recording, model, "/models/small.bin", " DE "));
    EXPECT_EQ(result.transcript, "from whisper");
    ASSERT_EQ(fallback->calls.size(), 1U);
    EXPECT_EQ(fallback->calls[0],
              std::make_tuple(recording, model, std::filesystem::path("/models/small.bin"),
                              std::optional<std::string>(" DE ")));
    // Together with the 250 seconds above this makes 301 since the preparation. Had the fallback
    // call restarted the timer, nothing would be reported yet.
    executor.advanceBy(51s);
    EXPECT_EQ(idleUnloads, (std::vector<std::uint64_t>{1}));
}

} // namespace
} // namespace murla
