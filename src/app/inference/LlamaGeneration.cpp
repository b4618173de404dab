/*
 * Turns a rewrite request into an answer on a model that is already loaded. The prompt is split
 * into tokens and decoded in batches, then the highest-scoring token is chosen and decoded again
 * and again until the model ends its turn, a stop sequence appears or the token budget runs out.
 * Each decode leaves the scores that the next choice reads, so the order of batch, decode and
 * score lookup matters. One cancellation flag is shared with llama's abort callback and is also
 * checked between steps.
 */
#include "app/inference/LlamaGeneration.hpp"

#include "app/inference/LocalTextModelRunnerError.hpp"
#include "base/Unicode.hpp"
#include "base/async/Task.hpp"

#include <algorithm>
#include <limits>

namespace murla {

namespace {

// llama calls this during a decode and gives up when it returns true. The data is the cancellation
// object that generateWithLoadedModel put in the context parameters.
bool abortWhenCancelled(void* data) {
    return data != nullptr && static_cast<LocalInferenceCancellation*>(data)->isCancelled();
}

void throwIfCancelled(const LocalInferenceCancellation& cancellation) {
    if (cancellation.isCancelled()) {
        throw CancellationError();
    }
}

// A failed decode is a cancellation when the flag is set (the abort callback stopped it).
void checkDecode(std::int32_t result, const LocalInferenceCancellation& cancellation) {
    // Positive results count as failures too, although llama_decode uses them for milder cases
    // such as finding no free cache slot.
    if (result != 0) {
        throwIfCancelled(cancellation);
        throw LocalTextModelRunnerError::decodeFailed();
    }
}

// Runs its function once when the scope ends, by return or by exception. Guards are destroyed in
// reverse order, so the batch is freed before the context.
template <class Free> class Releaser {
public:
    explicit Releaser(Free free) : free_(std::move(free)) {}
    ~Releaser() { free_(); }
    Releaser(const Releaser&) = delete;
    Releaser& operator=(const Releaser&) = delete;

private:
    Free free_;
};

// The count must not exceed the capacity the batch was created with, as nothing here checks it.
// Three tokens from position 1024 get positions 1024, 1025 and 1026, all in sequence 0.
void setBatch(llama_batch& batch, std::int32_t count, const llama_token* tokens,
              std::int32_t firstPosition) {
    batch.n_tokens = count;
    for (std::int32_t i = 0; i < count; ++i) {
        batch.token[i] = tokens[i];
        batch.pos[i] = firstPosition + i;
        batch.n_seq_id[i] = 1;
        batch.seq_id[i][0] = 0;
        // Scores are asked for on the last entry only, which is why the generation loop reads them
        // at index last - 1.
        batch.logits[i] = i == count - 1;
    }
}

std::size_t longestStopSequence() {
    std::size_t longest = 0;
    for (std::string_view stop : LocalRewritePromptBuilder::localModelStopSequences) {
        longest = std::max(longest, stop.size());
    }
    return longest;
}

// Whether the bytes, read as UTF-8 with invalid sequences replaced, contain a stop sequence that
// the bytes from `newFrom` on take part in. The stop sequences are ASCII and a replacement never
// swallows an ASCII byte, so the raw bytes hold a match exactly when their repaired text does;
// only a window that reaches into the new bytes has to be searched.
bool endsInStopSequence(std::string_view bytes, std::size_t newFrom) {
    static const std::size_t longest = longestStopSequence();
    // Steps back just far enough to catch a match that straddles the old and new bytes. If the
    // longest stop sequence had 10 bytes, newFrom 100 would start the search at 91; newFrom 5
    // starts at 0, which also keeps the unsigned subtraction from wrapping.
    const std::size_t start = newFrom >= longest - 1 ? newFrom - (longest - 1) : 0;
    const std::string_view window = bytes.substr(start);
    return std::any_of(
        LocalRewritePromptBuilder::localModelStopSequences.begin(),
        LocalRewritePromptBuilder::localModelStopSequences.end(),
        [&](std::string_view stop) { return window.find(stop) != std::string_view::npos; });
}

// A tie goes to the lowest token id: scores 1, 3, 3 give token 1. The same scores therefore give
// the same choice.
llama_token greedyChoice(const float* scores, std::int32_t count) {
    llama_token choice = 0;
    for (std::int32_t token = 1; token < count; ++token) {
        if (scores[token] > scores[choice]) {
            choice = token;
        }
    }
    return choice;
}

} // namespace

std::vector<llama_token> LlamaGeneration::tokenizeSegment(LlamaApi& api,
                                                          const LocalRewritePromptSegment& segment,
                                                          const llama_vocab* vocab) {
    // An empty segment yields no tokens even when it asks for the special prefix.
    if (segment.text.empty()) {
        return {};
    }
    constexpr auto kLimit = static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max());
    // Leaves room for the 8 added below, so that the capacity still fits a 32-bit integer.
    if (segment.text.size() > kLimit - 8) {
        throw LocalTextModelRunnerError::tokenizationFailed();
    }
    const auto length = static_cast<std::int32_t>(segment.text.size());
    // First guess of one token per byte plus 8 spare, so 20 bytes get room for 28 tokens.
    std::int32_t capacity = length + 8;
    while (true) {
        std::vector<llama_token> tokens(static_cast<std::size_t>(capacity));
        const std::int32_t count =
            api.tokenize(vocab, segment.text.data(), length, tokens.data(), capacity,
                         segment.addSpecialPrefix, segment.parseSpecialTokens);
        if (count >= 0) {
            tokens.resize(static_cast<std::size_t>(std::min(count, capacity)));
            return tokens;
        }
        // This value has no positive 32-bit counterpart, so it must be caught before the negation
        // below.
        if (count == std::numeric_limits<std::int32_t>::min()) {
            throw LocalTextModelRunnerError::tokenizationFailed();
        }
        const std::int32_t needed = -count;
        // Every retry has to ask for more room, or the loop could repeat the same call forever.
        // With capacity 28, a count of -40 retries with 40, while -28 is an error.
        if (needed <= capacity) {
            throw LocalTextModelRunnerError::tokenizationFailed();
        }
        capacity = needed;
    }
}

std::vector<llama_token> LlamaGeneration::tokenizePrompt(LlamaApi& api,
                                                         const LocalRewritePrompt& prompt,
                                                         LocalRewritePromptTemplate chatTemplate,
                                                         const llama_vocab* vocab) {
    std::vector<llama_token> tokens;
    // Each segment carries its own flags for the prefix and for parsing special tokens, so joining
    // the texts first would force one setting on all of them.
    for (const LocalRewritePromptSegment& segment : prompt.chatSegments(chatTemplate)) {
        const std::vector<llama_token> part = tokenizeSegment(api, segment, vocab);
        tokens.insert(tokens.end(), part.begin(), part.end());
    }
    return tokens;
}

std::string LlamaGeneration::tokenPiece(LlamaApi& api, llama_token token,
                                        const llama_vocab* vocab) {
    std::string buffer(128, '\0');
    std::int32_t count =
        api.tokenToPiece(vocab, token, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    // A negative count is the size needed: -200 leads to a second try with 200 bytes. Widening
    // before the negation keeps the smallest 32-bit value from overflowing.
    if (count < 0) {
        buffer.assign(static_cast<std::size_t>(-static_cast<std::int64_t>(count)), '\0');
        count =
            api.tokenToPiece(vocab, token, buffer.data(), static_cast<std::int32_t>(buffer.size()));
    }
    // A token that renders as nothing and a second failed try both give an empty string, so
    // generation carries on without added text.
    if (count <= 0) {
        return {};
    }
    buffer.resize(std::min(static_cast<std::size_t>(count), buffer.size()));
    return buffer;
}

std::string LlamaGeneration::generateWithLoadedModel(LlamaApi& api,
                                                     const LocalTextGenerationRequest& request,
                                                     llama_model* model,
                                                     LocalInferenceCancellation& cancellation) {
    llama_context_params parameters = LlamaBackend::contextDefaults();
    // Clamping keeps a negative limit from turning into a huge unsigned one; such limits are then
    // refused by the budget check below.
    parameters.n_ctx = static_cast<std::uint32_t>(std::max(request.contextTokenLimit, 0));
    parameters.n_batch = static_cast<std::uint32_t>(std::max(request.batchTokenLimit, 0));
    parameters.abort_callback = abortWhenCancelled;
    parameters.abort_callback_data = &cancellation;

    llama_context* context = api.initContext(model, parameters);
    if (context == nullptr) {
        throw LocalTextModelRunnerError::contextLoadFailed(std::string(request.model.id));
    }
    Releaser freeContext([&] { api.freeContext(context); });

    const llama_vocab* vocab = api.modelVocab(model);
    const LocalRewritePrompt prompt = LocalRewritePromptBuilder::prompt(
        request.text, request.action, request.styleProfile, request.personalDictionary);
    const LocalRewritePromptTemplate chatTemplate = preferredPromptTemplate(request.model.family);

    const std::vector<llama_token> tokens = tokenizePrompt(api, prompt, chatTemplate, vocab);
    if (tokens.empty()) {
        throw LocalTextModelRunnerError::tokenizationFailed();
    }
    const auto promptCount = static_cast<std::int64_t>(tokens.size());
    // The answer gets what the prompt leaves of the context, up to its own maximum. With limits
    // 4096 and 2048, a prompt of 3000 tokens leaves 1096, one of 1000 leaves 2048, and one of 4096
    // leaves 0 and is refused.
    const std::int64_t budget = std::min<std::int64_t>(request.contextTokenLimit - promptCount,
                                                       request.maximumGeneratedTokens);
    if (request.batchTokenLimit <= 0 || budget < 1) {
        throw LocalTextModelRunnerError::promptTooLong(promptCount);
    }

    llama_batch batch = api.batchInit(request.batchTokenLimit);
    Releaser freeBatch([&] { api.batchFree(batch); });

    throwIfCancelled(cancellation);

    std::int32_t last = 0;
    // A prompt of 2500 tokens with a batch limit of 1024 is decoded as 1024, 1024 and 452 tokens,
    // starting at positions 0, 1024 and 2048. The first scores are then read at index 451.
    for (std::int64_t start = 0; start < promptCount; start += request.batchTokenLimit) {
        const auto count = static_cast<std::int32_t>(
            std::min<std::int64_t>(request.batchTokenLimit, promptCount - start));
        setBatch(batch, count, tokens.data() + start, static_cast<std::int32_t>(start));
        checkDecode(api.decode(context, batch), cancellation);
        last = count;
        if (start + count < promptCount) {
            throwIfCancelled(cancellation);
        }
    }

    std::string bytes;
    auto position = static_cast<std::int32_t>(promptCount);
    std::int64_t generated = 0;
    bool budgetSpent = false;
    const std::int32_t vocabularySize = api.vocabSize(vocab);
    const llama_token endOfSequence = api.vocabEos(vocab);
    while (true) {
        // Tested before the next choice, so an answer whose end token would come right after the
        // last budgeted token still counts as over the limit.
        if (generated == budget) {
            budgetSpent = true;
            break;
        }
        throwIfCancelled(cancellation);
        const float* scores = api.logitsAt(context, last - 1);
        if (scores == nullptr) {
            throw LocalTextModelRunnerError::logitsUnavailable();
        }
        const llama_token choice = vocabularySize < 2 ? 0 : greedyChoice(scores, vocabularySize);
        if (choice == endOfSequence || api.vocabIsEog(vocab, choice)) {
            break;
        }
        const std::size_t before = bytes.size();
        bytes += tokenPiece(api, choice, vocab);
        // Leaving here skips the decode, and the stop text stays in the bytes that go on to the
        // clean-up.
        if (endsInStopSequence(bytes, before)) {
            break;
        }
        // The position continues from the prompt: after 3000 prompt tokens the first answer token
        // sits at 3000. The budget keeps it below the context limit.
        setBatch(batch, 1, &choice, position);
        checkDecode(api.decode(context, batch), cancellation);
        ++position;
        ++generated;
        last = 1;
    }

    // Comes before the budget test so that a cancelled run reports cancellation rather than a
    // spent limit.
    throwIfCancelled(cancellation);
    if (budgetSpent) {
        throw LocalTextModelRunnerError::generationLimitReached();
    }

    // Repair waits until all pieces are joined, because one character's bytes may be spread over
    // several tokens.
    std::string output = unicode::repairUtf8(bytes);
    if (chatTemplate == LocalRewritePromptTemplate::lfm2) {
        constexpr std::string_view kThinkEnd = "</think>";
        // For this template, everything through the first closing tag is dropped, so
        // "plan</think>Hi" becomes "Hi". Without the tag there is no finished answer to return,
        // and the run fails as if the limit had been reached.
        const std::size_t end = output.find(kThinkEnd);
        if (end == std::string::npos) {
            throw LocalTextModelRunnerError::generationLimitReached();
        }
        output.erase(0, end + kThinkEnd.size());
    }
    return LocalRewritePromptBuilder::sanitizeModelOutput(output, request.text, request.action);
}

} // namespace murla
