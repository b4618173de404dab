// Parakeet through the private library, in the same process as llama.cpp: each engine keeps its
// own ggml. No Parakeet model can be made here, so the engine is exercised up to loading.

#include "app/inference/HybridSpeechTranscriber.hpp"
#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/inference/parakeet/ParakeetLibrary.h"
#include "base/Crypto.hpp"
#include "support/TempDir.hpp"
#include "support/models/TinyLlamaModel.hpp"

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
    // llama still works afterwards.
    LocalTextGenerationRequest request;
    request.text = "fine";
    request.model = test::textModelRecord();
    request.contextTokenLimit = 2048;
    request.batchTokenLimit = 512;
    EXPECT_NO_THROW(pool.rewrite(request, dir / "llama.gguf", flag));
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
