/*
 * Runs rewrites and warm-ups of local text models as coroutines, moving the blocking work to a
 * separate executor where the session pool carries it out. Each call makes its own cancellation
 * flag and ties it to the caller's stop token, so stopping the caller reaches work already running
 * on another thread.
 */
#include "app/inference/LlamaLocalTextModelRewriter.hpp"

#include "base/async/RunBlocking.hpp"

#include <memory>
#include <stdexcept>
#include <stop_token>

namespace murla {

namespace {

// Holds a share of the flag, so the flag exists for as long as the callback is registered.
struct CancelFlag {
    std::shared_ptr<LocalInferenceCancellation> cancellation;
    void operator()() const noexcept { cancellation->cancel(); }
};

} // namespace

LlamaLocalTextModelRewriter::LlamaLocalTextModelRewriter(
    std::int32_t contextTokenLimit, std::int32_t batchTokenLimit,
    std::int32_t maximumGeneratedTokens, LlamaLocalTextModelSessionPool& sessionPool,
    Executor& blockingExecutor)
    : contextTokenLimit_(contextTokenLimit), batchTokenLimit_(batchTokenLimit),
      maximumGeneratedTokens_(maximumGeneratedTokens), sessionPool_(sessionPool),
      blockingExecutor_(blockingExecutor) {
    // Refused at construction, before any request is built with them. The generated-token maximum
    // is not tested here.
    if (contextTokenLimit <= 0 || batchTokenLimit <= 0) {
        throw std::invalid_argument("local model token limits must be positive");
    }
}

Task<LocalTextModelRewriteResult>
LlamaLocalTextModelRewriter::rewrite(std::string text, WritingActionRequest action,
                                     LocalModelRecord model, std::filesystem::path file,
                                     std::optional<StyleProfileDocument> styleProfile,
                                     std::optional<PersonalDictionaryDocument> personalDictionary) {
    auto cancellation = std::make_shared<LocalInferenceCancellation>();
    // Set from whichever thread cancels the caller; the pool and llama's callbacks read it.
    std::stop_callback<CancelFlag> onCancel(currentStopToken(), CancelFlag{cancellation});

    // Values follow the field order of the struct; the three limits share one type, so a swap
    // would still compile. The model is copied, not moved, because its id is read again for the
    // result.
    LocalTextGenerationRequest request{std::move(text),
                                       std::move(action),
                                       model,
                                       std::move(styleProfile),
                                       std::move(personalDictionary),
                                       contextTokenLimit_,
                                       batchTokenLimit_,
                                       maximumGeneratedTokens_};
    // Captures locals by reference, so this coroutine's frame has to stay alive until the work has
    // finished.
    auto work = [&] {
        checkCancellation();
        return sessionPool_.rewrite(request, file, *cancellation);
    };
    std::string answer = co_await runBlocking(blockingExecutor_, work);
    co_return LocalTextModelRewriteResult{std::move(answer), std::string(model.id)};
}

Task<LocalTextModelWarmupResult> LlamaLocalTextModelRewriter::warmUp(LocalModelRecord model,
                                                                     std::filesystem::path file) {
    auto cancellation = std::make_shared<LocalInferenceCancellation>();
    std::stop_callback<CancelFlag> onCancel(currentStopToken(), CancelFlag{cancellation});
    // The cancellation check comes first, ahead of any use of the pool. No token limits are handed
    // over, as a warm-up needs only the model and its file.
    auto work = [&] {
        checkCancellation();
        return sessionPool_.warmUp(model, file, *cancellation);
    };
    const LocalResidentTextModelTransition transition =
        co_await runBlocking(blockingExecutor_, work);
    co_return LocalTextModelWarmupResult{std::string(model.id), transition};
}

} // namespace murla
