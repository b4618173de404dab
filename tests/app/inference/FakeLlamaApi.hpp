/*
 * Replaces the llama library behind LlamaApi with an in-memory double. A test fills the script
 * members first, runs the code that takes the API, and then reads the recorded members. The number
 * of entries in decoded doubles as the decode call number, which the cancel and failure scripts
 * refer to. Prompt tokens are numbered from 1000 while scored tokens lie below the vocabulary size
 * of 64, and that gap is what separates prompt batches from generated ones afterwards.
 */
#pragma once

// A scripted llama runtime for the generation loop: segments tokenise to a chosen number of
// tokens, each generation step answers with the token the script names, token pieces come from a
// table, and every context and batch is counted so a test can see that each exit frees them.

#include "app/inference/LlamaApi.hpp"
#include "app/inference/LocalInferenceCancellation.hpp"

#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace murla::test {

class FakeLlamaApi final : public LlamaApi {
public:
    static constexpr llama_token kEndOfSequence = 2;
    static constexpr std::int32_t kVocabularySize = 64;

    struct DecodedBatch {
        std::vector<llama_token> tokens;
        std::vector<llama_pos> positions;
        std::vector<bool> wantsScores;
    };

    // Script.
    std::int32_t tokensPerSegment = 1;
    // Overrides what tokenize answers (e.g. -1: needs no more than it had).
    std::optional<std::int32_t> tokenizeResult;
    // A token without an entry becomes an empty piece.
    std::map<llama_token, std::string> pieces;
    std::vector<llama_token> endOfGeneration{kEndOfSequence};
    // One entry per generation step: the token whose score is highest.
    std::deque<llama_token> choices;
    // Tokens that score as high as the chosen one.
    std::vector<llama_token> tiedWith;
    // A failed context is neither counted as live nor expected in releases, though its parameters
    // are still recorded.
    bool contextFails = false;
    bool scoresMissing = false;
    // Decode calls (1-based) that fail.
    std::vector<int> failingDecodes;
    // The decode call (1-based) during which the user cancels `cancelling`.
    int cancelDuringDecode = 0;
    // Not owned; it must stay alive while decode can run.
    LocalInferenceCancellation* cancelling = nullptr;

    // What happened.
    std::vector<DecodedBatch> decoded;
    // Filled even when scoresMissing makes the call return null.
    std::vector<std::int32_t> scoreIndices;
    std::vector<std::string> releases; // "batch", "context" in order
    int liveContexts = 0;
    int liveBatches = 0;
    llama_context_params contextParams{};
    int tokenizeCalls = 0;

    void initializeBackend() override {}
    llama_model* loadModel(const std::string&, const llama_model_params&) override {
        return nullptr;
    }
    void freeModel(llama_model*) override {}

    llama_context* initContext(llama_model*, const llama_context_params& params) override {
        contextParams = params;
        if (contextFails) {
            return nullptr;
        }
        ++liveContexts;
        // The address of a member serves as an opaque non-null handle. It points to an int, so it
        // must never be dereferenced as a context.
        return reinterpret_cast<llama_context*>(&contextTag_);
    }
    void freeContext(llama_context*) override {
        --liveContexts;
        releases.emplace_back("context");
    }
    const llama_vocab* modelVocab(const llama_model*) override {
        return reinterpret_cast<const llama_vocab*>(&vocabTag_);
    }

    std::int32_t tokenize(const llama_vocab*, const char*, std::int32_t, llama_token* tokens,
                          std::int32_t capacity, bool, bool) override {
        ++tokenizeCalls;
        // The override wins over the capacity check and writes no tokens.
        if (tokenizeResult) {
            return *tokenizeResult;
        }
        // Too little room is answered with the negated count needed: 3 tokens into a capacity of 2
        // gives -3 and leaves the buffer untouched.
        if (capacity < tokensPerSegment) {
            return -tokensPerSegment;
        }
        for (std::int32_t i = 0; i < tokensPerSegment; ++i) {
            tokens[i] = 1000 + i;
        }
        return tokensPerSegment;
    }

    std::int32_t tokenToPiece(const llama_vocab*, llama_token token, char* buffer,
                              std::int32_t length) override {
        const std::string& piece = pieces[token];
        if (static_cast<std::int32_t>(piece.size()) > length) {
            // Same convention as tokenize: a negative size tells the caller how large the buffer
            // has to be.
            return -static_cast<std::int32_t>(piece.size());
        }
        // Copies the bytes without a terminator, so the caller has to rely on the returned length.
        piece.copy(buffer, piece.size());
        return static_cast<std::int32_t>(piece.size());
    }

    std::int32_t vocabSize(const llama_vocab*) override { return kVocabularySize; }
    llama_token vocabEos(const llama_vocab*) override { return kEndOfSequence; }
    bool vocabIsEog(const llama_vocab*, llama_token token) override {
        for (llama_token end : endOfGeneration) {
            if (end == token) {
                return true;
            }
        }
        return false;
    }

    llama_batch batchInit(std::int32_t capacity) override {
        ++liveBatches;
        llama_batch batch{};
        const auto size = static_cast<std::size_t>(capacity);
        batch.token = new llama_token[size];
        batch.pos = new llama_pos[size];
        batch.n_seq_id = new std::int32_t[size];
        batch.seq_id = new llama_seq_id*[size];
        for (std::size_t i = 0; i < size; ++i) {
            // One sequence id slot per token, so a caller may write only index 0 of each row.
            batch.seq_id[i] = new llama_seq_id[1];
        }
        batch.logits = new std::int8_t[size];
        // Only the latest capacity is remembered, and batchFree uses it to walk the rows. A batch
        // must therefore be freed before another of a different size is made.
        batchCapacity_ = size;
        return batch;
    }
    void batchFree(llama_batch batch) override {
        --liveBatches;
        releases.emplace_back("batch");
        for (std::size_t i = 0; i < batchCapacity_; ++i) {
            delete[] batch.seq_id[i];
        }
        delete[] batch.token;
        delete[] batch.pos;
        delete[] batch.n_seq_id;
        delete[] batch.seq_id;
        delete[] batch.logits;
    }

    std::int32_t decode(llama_context*, const llama_batch& batch) override {
        // The batch is copied out because the caller can refill the same arrays for its next step.
        DecodedBatch record;
        for (std::int32_t i = 0; i < batch.n_tokens; ++i) {
            record.tokens.push_back(batch.token[i]);
            record.positions.push_back(batch.pos[i]);
            record.wantsScores.push_back(batch.logits[i] != 0);
        }
        // Recorded before the outcome is decided, so failed and aborted calls count too. With
        // failingDecodes holding 2, the second call returns -1.
        decoded.push_back(std::move(record));
        if (cancelling != nullptr && cancelDuringDecode == static_cast<int>(decoded.size())) {
            cancelling->cancel();
        }
        // Asked after the scripted cancel, so a cancellation made during this call is seen by the
        // same call. The abort result 2 takes precedence over a scripted failure.
        if (contextParams.abort_callback != nullptr &&
            contextParams.abort_callback(contextParams.abort_callback_data)) {
            return 2;
        }
        for (int failing : failingDecodes) {
            if (failing == static_cast<int>(decoded.size())) {
                return -1;
            }
        }
        return 0;
    }

    float* logitsAt(llama_context*, std::int32_t index) override {
        scoreIndices.push_back(index);
        if (scoresMissing) {
            return nullptr;
        }
        scores_.assign(kVocabularySize, 0.0F);
        // An exhausted script answers with end of sequence: choices 5 and 6 yield 5, 6 and then 2
        // from there on.
        const llama_token choice = choices.empty() ? kEndOfSequence : choices.front();
        if (!choices.empty()) {
            choices.pop_front();
        }
        // Choices and ties index the score table directly, so they must lie between 0 and 63.
        scores_[static_cast<std::size_t>(choice)] = 5.0F;
        for (llama_token tied : tiedWith) {
            scores_[static_cast<std::size_t>(tied)] = 5.0F;
        }
        // The buffer belongs to this object and the next call overwrites it.
        return scores_.data();
    }

    // Tokens generated (decoded one at a time after the prompt).
    std::vector<llama_token> generatedTokens() const {
        std::vector<llama_token> tokens;
        for (std::size_t i = promptBatches(); i < decoded.size(); ++i) {
            tokens.push_back(decoded[i].tokens.front());
        }
        return tokens;
    }
    std::size_t promptBatches() const {
        std::size_t count = 0;
        // Counts the leading batches whose first token is a prompt token. Batches starting with
        // 1000, 5 and 6 give 1, so generatedTokens returns 5 and 6. Each recorded batch must hold
        // at least one token for front to be valid.
        while (count < decoded.size() && decoded[count].tokens.front() >= 1000) {
            ++count;
        }
        return count;
    }

private:
    int contextTag_ = 0;
    int vocabTag_ = 0;
    std::vector<float> scores_;
    std::size_t batchCapacity_ = 0;
};

} // namespace murla::test
