#pragma once

// Local writing actions and dictation clean-up on a downloaded GGUF model. The asynchronous front
// of the session pool: each call makes its own cancellation flag, blocks a worker thread in the
// pool while the caller awaits, and links the caller's cancellation to the flag, so a cancelled
// request stops at the next check of the generation loop, inside llama's decode, or during a load.

#include "app/inference/LlamaLocalTextModelSessionPool.hpp"
#include "base/async/Task.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace murla {

struct LocalTextModelRewriteResult {
    std::string text; // the cleaned answer
    std::string modelID;

    bool operator==(const LocalTextModelRewriteResult&) const = default;
};

struct LocalTextModelWarmupResult {
    std::string modelID;
    LocalResidentTextModelTransition transition = LocalResidentTextModelTransition::load;

    bool operator==(const LocalTextModelWarmupResult&) const = default;
};

class LocalTextModelRewriting {
public:
    virtual ~LocalTextModelRewriting() = default;
    virtual Task<LocalTextModelRewriteResult>
    rewrite(std::string text, WritingActionRequest action, LocalModelRecord model,
            std::filesystem::path file, std::optional<StyleProfileDocument> styleProfile,
            std::optional<PersonalDictionaryDocument> personalDictionary) = 0;
    virtual Task<LocalTextModelWarmupResult> warmUp(LocalModelRecord model,
                                                    std::filesystem::path file) = 0;
};

class LlamaLocalTextModelRewriter final : public LocalTextModelRewriting {
public:
    // The application's limits.
    static constexpr std::int32_t kContextTokenLimit = 4096;
    static constexpr std::int32_t kBatchTokenLimit = 1024;
    static constexpr std::int32_t kMaximumGeneratedTokens = 2048;

    // `blockingExecutor` runs the blocking pool calls (a thread pool, never the caller's
    // executor). The two token limits must be positive; std::invalid_argument otherwise.
    LlamaLocalTextModelRewriter(std::int32_t contextTokenLimit, std::int32_t batchTokenLimit,
                                std::int32_t maximumGeneratedTokens,
                                LlamaLocalTextModelSessionPool& sessionPool,
                                Executor& blockingExecutor);

    Task<LocalTextModelRewriteResult>
    rewrite(std::string text, WritingActionRequest action, LocalModelRecord model,
            std::filesystem::path file, std::optional<StyleProfileDocument> styleProfile,
            std::optional<PersonalDictionaryDocument> personalDictionary) override;
    Task<LocalTextModelWarmupResult> warmUp(LocalModelRecord model,
                                            std::filesystem::path file) override;

private:
    std::int32_t contextTokenLimit_;
    std::int32_t batchTokenLimit_;
    std::int32_t maximumGeneratedTokens_;
    LlamaLocalTextModelSessionPool& sessionPool_;
    Executor& blockingExecutor_;
};

} // namespace murla
