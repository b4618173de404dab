// Parakeet through the private library, in the same process as llama.cpp (each engine keeps its
// own ggml), and end to end through the hybrid transcriber on generated models.

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/inference/parakeet/ParakeetLibrary.h"
#include "base/Crypto.hpp"
#include "support/TempDir.hpp"
#include "support/models/TinyLlamaModel.hpp"
#include "support/speech/TestAudio.hpp"
#include "support/speech/TinyParakeetModel.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

class FallbackNever final : public LocalWhisperTranscribing {
public:
    Task<LocalWhisperTranscriptionResult> transcribe(RecordedAudioFile, LocalModelRecord,
                                                     std::filesystem::path,
                                                     std::optional<std::string>) override {
        throw std::logic_error("not used");
    }
};

TEST(ParakeetEngine, LivesBesideLlamaInOneProcess) {
    test::TempDir dir;
    test::TinyLlamaModel model;
    model.forcedToken = test::TinyLlamaModel::kEndOfTurnToken;
    model.write(dir / "llama.gguf");
    test::writeFileForTest(dir / "not-parakeet.bin", std::string(4096, 'x'));

    LlamaLocalTextModelSessionPool pool(std::nullopt);
    LocalInferenceCancellation flag;
    EXPECT_EQ(pool.warmUp(test::textModelRecord(), dir / "llama.gguf", flag),
              LocalResidentTextModelTransition::load);
    // The Parakeet loader runs its own ggml while llama's is loaded, and refuses a foreign file.
    EXPECT_EQ(murla_parakeet_load((dir / "not-parakeet.bin").c_str()), nullptr);
    EXPECT_EQ(murla_parakeet_load((dir / "llama.gguf").c_str()), nullptr);
    test::TinyParakeetModel().write(dir / "parakeet.bin");
    test::writeTone(dir / "speech.wav", 1.0);
    murla_parakeet* parakeet = murla_parakeet_load((dir / "parakeet.bin").c_str());
    ASSERT_NE(parakeet, nullptr);
    char* text = nullptr;
    EXPECT_EQ(murla_parakeet_transcribe_file(parakeet, (dir / "speech.wav").c_str(), 1, &text),
              MURLA_PARAKEET_OK);
    EXPECT_STREQ(text, "hello");
    murla_parakeet_free_text(text);
    murla_parakeet_free(parakeet);
    // llama still works afterwards.
    LocalTextGenerationRequest request;
    request.text = "fine";
    request.model = test::textModelRecord();
    request.contextTokenLimit = 2048;
    request.batchTokenLimit = 512;
    EXPECT_NO_THROW(pool.rewrite(request, dir / "llama.gguf", flag));
}

template <class T> T runOn(ManualExecutor& executor, Task<T> task) {
    auto handle = spawn(executor, std::move(task));
    executor.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

// The generated models need a few microseconds per step; more threads would only wait for each
// other on a busy machine.
const ParakeetEngineOptions kOneThread{1};

TEST(ParakeetEngine, TranscribesThroughTheHybridTranscriber) {
    test::TempDir dir;
    test::writeTone(dir / "speech.wav", 1.5);
    const RecordedAudioFile recording{dir / "speech.wav", 1.5, 0};
    ThreadPool workers(1);
    ManualExecutor executor;

    test::TinyParakeetModel model;
    model.write(dir / "hello.bin");
    const ParakeetModelSetting setting{dir / "hello.bin",
                                       crypto::sha256HexOfFile(dir / "hello.bin")};
    auto hybrid = HybridSpeechTranscriber::make(
        std::make_shared<FallbackNever>(),
        std::make_shared<ParakeetSpeechEngine>(setting, workers, kOneThread), 300, {}, executor);
    EXPECT_EQ(runOn(executor, hybrid->prepare()), 1U);
    const auto prepared = runOn(executor, hybrid->transcribePrepared(recording, "en"));
    EXPECT_EQ(prepared.result, (LocalWhisperTranscriptionResult{
                                   "hello", "parakeet-tdt-0.6b-v3-coreml", "parakeet.cpp", "en"}));
    EXPECT_EQ(prepared.generation, 1U);
    // A second recording on the same recogniser starts from a fresh decoder state.
    EXPECT_EQ(
        runOn(executor, hybrid->transcribePrepared(recording, std::nullopt)).result.transcript,
        "hello");

    // A model that only ever answers blank: nothing was said.
    test::TinyParakeetModel blank;
    blank.piece = test::TinyParakeetModel::kBlank;
    blank.write(dir / "blank.bin");
    auto silent = HybridSpeechTranscriber::make(
        std::make_shared<FallbackNever>(),
        std::make_shared<ParakeetSpeechEngine>(
            ParakeetModelSetting{dir / "blank.bin", std::nullopt}, workers, kOneThread),
        300, {}, executor);
    try {
        runOn(executor, silent->transcribePrepared(recording, std::nullopt));
        FAIL();
    } catch (const LocalWhisperTranscriberError& error) {
        EXPECT_EQ(error.errorCase(), LocalWhisperTranscriberError::Case::emptyTranscript);
    }
}

TEST(ParakeetEngine, WithoutAUsableModelFileItIsUnavailable) {
    test::TempDir dir;
    test::writeFileForTest(dir / "model.bin", "not a model");
    ThreadPool workers(1);
    ManualExecutor executor;
    struct Row {
        const char* name;
        ParakeetModelSetting setting;
        ParakeetEngineError::Case expected;
    };
    const std::vector<Row> rows{
        {"no setting", {}, ParakeetEngineError::Case::modelUnavailable},
        {"missing file",
         {dir / "gone.bin", std::nullopt},
         ParakeetEngineError::Case::modelUnavailable},
        {"checksum differs",
         {dir / "model.bin", std::string(64, '0')},
         ParakeetEngineError::Case::modelUnavailable},
        {"unloadable file",
         {dir / "model.bin", crypto::sha256HexOfFile(dir / "model.bin")},
         ParakeetEngineError::Case::modelLoadFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        auto hybrid = HybridSpeechTranscriber::make(
            std::make_shared<FallbackNever>(),
            std::make_shared<ParakeetSpeechEngine>(row.setting, workers), 300, {}, executor);
        auto handle = spawn(executor, hybrid->prepare());
        executor.runUntil([&] { return handle.isDone(); });
        try {
            handle.result();
            FAIL();
        } catch (const ParakeetEngineError& error) {
            EXPECT_EQ(error.errorCase(), row.expected);
        }
    }
    EXPECT_EQ(ParakeetEngineError(ParakeetEngineError::Case::modelUnavailable).userMessage(),
              "The Parakeet model is not available on this computer. Choose a Parakeet model file "
              "in Settings "
              "or use a Whisper model.");
}

} // namespace
} // namespace murla
