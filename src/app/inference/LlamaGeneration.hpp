#pragma once

// One local generation on a resident model: prompt, tokens, batched prompt decoding, greedy
// token-by-token generation until the turn ends, a stop sequence appears or the budget is spent,
// and the clean-up of the answer. Runs on the session pool's queue.

#include "app/inference/LlamaApi.hpp"
#include "app/inference/LocalInferenceCancellation.hpp"
#include "core/models/LocalModelRecord.hpp"
#include "core/rewrite/LocalRewritePrompt.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace murla {

struct LocalTextGenerationRequest {
    std::string text;
    WritingActionRequest action;
    LocalModelRecord model;
    std::optional<StyleProfileDocument> styleProfile;
    std::optional<PersonalDictionaryDocument> personalDictionary;
    // The llama context size: prompt plus answer.
    std::int32_t contextTokenLimit = 4096;
    // The most prompt tokens decoded in one batch.
    std::int32_t batchTokenLimit = 1024;
    std::int32_t maximumGeneratedTokens = 2048;
};

namespace LlamaGeneration {

// Throws LocalTextModelRunnerError, or CancellationError once `cancellation` is set. No partial
// answer is ever returned; the context and batch are freed on every exit.
std::string generateWithLoadedModel(LlamaApi& api, const LocalTextGenerationRequest& request,
                                    llama_model* model, LocalInferenceCancellation& cancellation);

// The prompt's chat segments tokenised one after another.
std::vector<llama_token> tokenizePrompt(LlamaApi& api, const LocalRewritePrompt& prompt,
                                        LocalRewritePromptTemplate chatTemplate,
                                        const llama_vocab* vocab);
std::vector<llama_token> tokenizeSegment(LlamaApi& api, const LocalRewritePromptSegment& segment,
                                         const llama_vocab* vocab);
// The token's UTF-8 bytes (possibly part of a character).
std::string tokenPiece(LlamaApi& api, llama_token token, const llama_vocab* vocab);

} // namespace LlamaGeneration

} // namespace murla
