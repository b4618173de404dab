// The pool and the rewriter on llama.cpp itself, with generated models.

#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "support/TempDir.hpp"
#include "support/models/TinyLlamaModel.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace murla {
namespace {

using test::TinyLlamaModel;

// Forwards to llama.cpp and keeps the pieces of generated tokens, so a test can see the exact
// answer even when the budget runs out before the model stops.
class RecordingApi final : public LlamaApi {
public:
    std::string pieces;
    // Advances only while cancelAfterDecodes is positive, because decode tests that first;
    // otherwise it stays at zero.
    std::atomic<int> decodes{0};
    // Set the flag when this many decodes have run (0: never).
    int cancelAfterDecodes = 0;
    // Not owned. It must be set whenever cancelAfterDecodes is positive, since decode uses it
    // without a null check.
    LocalInferenceCancellation* cancellation = nullptr;

    void initializeBackend() override { real().initializeBackend(); }
    llama_model* loadModel(const std::string& path, const llama_model_params& params) override {
        return real().loadModel(path, params);
    }
    void freeModel(llama_model* model) override { real().freeModel(model); }
    llama_context* initContext(llama_model* model, const llama_context_params& params) override {
        return real().initContext(model, params);
    }
    void freeContext(llama_context* context) override { real().freeContext(context); }
    const llama_vocab* modelVocab(const llama_model* model) override {
        return real().modelVocab(model);
    }
    std::int32_t tokenize(const llama_vocab* vocab, const char* text, std::int32_t length,
                          llama_token* tokens, std::int32_t capacity, bool addSpecial,
                          bool parseSpecial) override {
        return real().tokenize(vocab, text, length, tokens, capacity, addSpecial, parseSpecial);
    }
    std::int32_t tokenToPiece(const llama_vocab* vocab, llama_token token, char* buffer,
                              std::int32_t length) override {
        const std::int32_t count = real().tokenToPiece(vocab, token, buffer, length);
        // llama.cpp returns a negative count when the buffer is too small. Skipping those calls
        // means a piece that is read again with a larger buffer is recorded once.
        if (count > 0) {
            pieces.append(buffer, static_cast<std::size_t>(count));
        }
        return count;
    }
    std::int32_t vocabSize(const llama_vocab* vocab) override { return real().vocabSize(vocab); }
    llama_token vocabEos(const llama_vocab* vocab) override { return real().vocabEos(vocab); }
    bool vocabIsEog(const llama_vocab* vocab, llama_token token) override {
        return real().vocabIsEog(vocab, token);
    }
    llama_batch batchInit(std::int32_t capacity) override { return real().batchInit(capacity); }
    void batchFree(llama_batch batch) override { real().batchFree(batch); }
    std::int32_t decode(llama_context* context, const llama_batch& batch) override {
        // The flag is set before the call is forwarded, so the chosen decode already runs with
        // cancellation requested.
        if (cancelAfterDecodes > 0 && ++decodes == cancelAfterDecodes) {
            cancellation->cancel();
        }
        return real().decode(context, batch);
    }
    float* logitsAt(llama_context* context, std::int32_t index) override {
        return real().logitsAt(context, index);
    }

private:
    static LlamaApi& real() { return LlamaCppApi::shared(); }
};

class LlamaRealModel : public ::testing::Test {
protected:
    // Each model is built to pick one fixed token: the first keeps saying hello and never stops by
    // itself, the second ends its turn at once. That makes real llama.cpp output predictable.
    void SetUp() override {
        TinyLlamaModel hello;
        hello.forcedToken = TinyLlamaModel::kHelloToken;
        hello.write(helloPath);
        TinyLlamaModel ending;
        ending.forcedToken = TinyLlamaModel::kEndOfTurnToken;
        // Gives this file quantized weights, so loading and decoding are also tried on the q8_0
        // format.
        ending.weightType = TinyLlamaModel::WeightType::q8_0;
        ending.write(endingPath);
    }

    // Only the answer budget varies between tests. The context and batch limits stay fixed.
    LocalTextGenerationRequest request(std::int32_t maximumGeneratedTokens) const {
        LocalTextGenerationRequest request;
        request.text = "make this better";
        request.action = test::fixAction();
        request.model = test::textModelRecord();
        request.contextTokenLimit = 2048;
        request.batchTokenLimit = 512;
        request.maximumGeneratedTokens = maximumGeneratedTokens;
        return request;
    }

    // Must stay above the two paths: their initializers use it, and members are initialized in
    // declaration order.
    test::TempDir dir;
    std::filesystem::path helloPath = dir / "hello.gguf";
    std::filesystem::path endingPath = dir / "ending.gguf";
};

TEST_F(LlamaRealModel, ForcedTokenModelAnswersExactlyUntilTheBudgetIsSpent) {
    // Declared before the pool so that it outlives it: the pool's hooks go through this object,
    // including when the model is freed.
    RecordingApi api;
    LlamaLocalTextModelSessionPool pool(std::nullopt,
                                        LlamaLocalTextModelSessionPool::hooksFor(api));
    LocalInferenceCancellation cancellation;
    try {
        pool.rewrite(request(4), helloPath, cancellation);
        FAIL() << "the budget should run out";
    } catch (const LocalTextModelRunnerError& error) {
        EXPECT_EQ(error.errorCase(), LocalTextModelRunnerError::Case::generationLimitReached);
    }
    // A budget of four gives exactly four pieces. A fifth would mean that the loop overran, and
    // fewer that it stopped early.
    EXPECT_EQ(api.pieces, " hello hello hello hello");
    // The failed generation leaves the model resident.
    EXPECT_TRUE(pool.residentKey().has_value());
}

TEST_F(LlamaRealModel, EndOfTurnFirstGivesTheCleanedEmptyAnswer) {
    RecordingApi api;
    LlamaLocalTextModelSessionPool pool(std::nullopt,
                                        LlamaLocalTextModelSessionPool::hooksFor(api));
    LocalInferenceCancellation cancellation;
    // The raw answer is empty, so what comes back is whatever the sanitizer makes of an empty text
    // for this original.
    const std::string answer = pool.rewrite(request(16), endingPath, cancellation);
    EXPECT_EQ(answer, LocalRewritePromptBuilder::sanitizeModelOutput("", "make this better",
                                                                     test::fixAction()));
    // The end token must not be turned into text at all, not merely be removed from the answer
    // later.
    EXPECT_EQ(api.pieces, "");
}

TEST_F(LlamaRealModel, WarmUpLoadsReusesAndReloadsThroughTheRewriter) {
    LlamaLocalTextModelSessionPool pool(std::nullopt);
    ThreadPool workers(1);
    // The numbers are the context limit, the batch limit and the answer budget. Eight tokens are
    // plenty for a model that ends its turn immediately.
    LlamaLocalTextModelRewriter rewriter(2048, 512, 8, pool, workers);

    const LocalModelRecord first = test::textModelRecord();
    EXPECT_EQ(test::runTask(rewriter.warmUp(first, endingPath)).transition,
              LocalResidentTextModelTransition::load);
    EXPECT_EQ(test::runTask(rewriter.warmUp(first, endingPath)).transition,
              LocalResidentTextModelTransition::reuse);
    // Only the checksum differs; id, family, version and path are the same. The pool must still
    // reload, because the same path may now hold other contents.
    const LocalModelRecord newDigest =
        test::textModelRecord("tiny-qwen", "qwen2.5", std::string(64, 'b'));
    const LocalTextModelWarmupResult reloaded =
        test::runTask(rewriter.warmUp(newDigest, endingPath));
    EXPECT_EQ(reloaded,
              (LocalTextModelWarmupResult{"tiny-qwen", LocalResidentTextModelTransition::reload}));
    EXPECT_EQ(pool.residentKey()->sha256, std::string(64, 'b'));

    // Uses the record that was just reloaded and checks that the result names the model that
    // produced it.
    const LocalTextModelRewriteResult result = test::runTask(
        rewriter.rewrite("make this better", test::fixAction(), newDigest, endingPath, {}, {}));
    EXPECT_EQ(result.modelID, "tiny-qwen");
}

TEST_F(LlamaRealModel, CancellationDuringLoadEndsEmptyAndIsNoLoadFailure) {
    LocalInferenceCancellation cancellation;
    auto hooks = LlamaLocalTextModelSessionPool::hooksFor(LlamaCppApi::shared());
    // Keeps a copy of the real loader before the hook is replaced, because the wrapper would
    // otherwise call itself. The wrapper captures this copy and the flag by reference, so both are
    // declared before the pool.
    auto load = hooks.loadModelFromFile;
    // The user cancels while the file is being read: llama asks the progress callback.
    hooks.loadModelFromFile = [&](const std::string& path, const llama_model_params& params) {
        cancellation.cancel();
        return load(path, params);
    };
    LlamaLocalTextModelSessionPool pool(std::nullopt, hooks);
    // llama.cpp gives up a load and returns null when the progress callback answers false. The
    // pool sees the same null as for a broken file, and must consult the flag to report a
    // cancellation.
    EXPECT_THROW(pool.warmUp(test::textModelRecord(), helloPath, cancellation), CancellationError);
    EXPECT_FALSE(pool.residentKey().has_value());
}

TEST_F(LlamaRealModel, CancellationDuringGenerationKeepsTheModelResident) {
    RecordingApi api;
    LocalInferenceCancellation cancellation;
    api.cancellation = &cancellation;
    // Three decodes are far below the budget of 64, so the cancellation ends this run and not the
    // limit.
    api.cancelAfterDecodes = 3;
    LlamaLocalTextModelSessionPool pool(std::nullopt,
                                        LlamaLocalTextModelSessionPool::hooksFor(api));
    EXPECT_THROW(pool.rewrite(request(64), helloPath, cancellation), CancellationError);
    // No decode may start after the one that raised the flag.
    EXPECT_EQ(api.decodes.load(), 3);
    EXPECT_TRUE(pool.residentKey().has_value());
}

TEST_F(LlamaRealModel, IdleIntervalZeroUnloadsAfterUse) {
    // Zero means that the model is due for unloading as soon as it is no longer in use.
    LlamaLocalTextModelSessionPool pool(0.0);
    LocalInferenceCancellation cancellation;
    pool.warmUp(test::textModelRecord(), endingPath, cancellation);
    // The unload check is queued once the queue is free; wait for it to come round.
    for (int i = 0; i < 1000 && pool.residentKey(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(pool.residentKey().has_value());
}

} // namespace
} // namespace murla
