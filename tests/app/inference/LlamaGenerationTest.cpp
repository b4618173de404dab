// The generation loop against a scripted runtime: budget, batching, stop sequences and split
// characters, the lfm2 think block, tokenizer retries, errors, and freeing on every exit.

#include "app/inference/LlamaGeneration.hpp"
#include "app/inference/FakeLlamaApi.hpp"
#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

namespace murla {
namespace {

using test::FakeLlamaApi;
using Case = LocalTextModelRunnerError::Case;

// The ids only need to be distinct, except that kHel is lower than kLo, which the tie test relies
// on. kOtherEnd is registered as a second end-of-generation token beside the fake's end of
// sequence.
constexpr llama_token kHel = 5, kLo = 6, kStopStart = 7, kStopEnd = 8, kLeadByte = 9,
                      kTrailByte = 10, kThinkEnd = 11, kOk = 12, kOtherEnd = 3, kLong = 13;
// Used both as the request text and as the original handed to the sanitizer. The two must match,
// or expected and actual answers would be cleaned against different inputs.
constexpr std::string_view kOriginal = "helo";

class LlamaGenerationTest : public ::testing::Test {
protected:
    LlamaGenerationTest() {
        // Two pairs make sense only when joined: kStopStart and kStopEnd spell "<|im_end|>", and
        // the bytes C3 A9 form one UTF-8 character.
        api.pieces = {{kHel, "Hel"},           {kLo, "lo"},         {kStopStart, "<|im_"},
                      {kStopEnd, "end|>"},     {kLeadByte, "\xC3"}, {kTrailByte, "\xA9"},
                      {kThinkEnd, "</think>"}, {kOk, "ok"},         {kLong, std::string(200, 'x')}};
        api.endOfGeneration.push_back(kOtherEnd);
        request.text = std::string(kOriginal);
        request.action = test::fixAction();
        request.model = test::textModelRecord();
        request.contextTokenLimit = 4096;
        request.batchTokenLimit = 1024;
        request.maximumGeneratedTokens = 2048;
    }

    // The model pointer is null because the scripted runtime supplies the tokens and scores in
    // place of a loaded model.
    std::string generate() {
        return LlamaGeneration::generateWithLoadedModel(api, request, nullptr, cancellation);
    }

    // The error case a generation ends in, or none when it returns.
    std::optional<Case> failure() {
        try {
            generate();
            return std::nullopt;
        } catch (const LocalTextModelRunnerError& error) {
            return error.errorCase();
        }
    }

    // Counts prove that nothing is left alive. The order is compared only when exactly two
    // releases were recorded: a failed context creation has fewer, and several generations on one
    // fake add up to more. The batch must go before its context.
    void expectReleased() const {
        EXPECT_EQ(api.liveContexts, 0);
        EXPECT_EQ(api.liveBatches, 0);
        if (api.releases.size() == 2) {
            EXPECT_EQ(api.releases, (std::vector<std::string>{"batch", "context"}));
        }
    }

    FakeLlamaApi api;
    LocalTextGenerationRequest request;
    LocalInferenceCancellation cancellation;
};

// Passes the expected raw text through the production sanitizer, so these tests check where the
// loop stops and not the cleaning rules.
std::string cleaned(std::string_view raw) {
    return LocalRewritePromptBuilder::sanitizeModelOutput(raw, kOriginal, test::fixAction());
}

TEST_F(LlamaGenerationTest, AnswersEndAtTheTurnsEndAStopSequenceOrTheThinkBlock) {
    struct Row {
        const char* name;
        const char* family;
        std::vector<llama_token> choices;
        std::string rawAnswer;
        // The token that ends the answer is chosen but not decoded. In the split stop sequence
        // row, kStopEnd completes "<|im_end|>", so only kHel and kStopStart are fed back and kOk
        // is never reached.
        std::vector<llama_token> generated; // tokens fed back to the model
    };
    const std::vector<Row> rows{
        {"end of sequence",
         "qwen2.5",
         {kHel, kLo, FakeLlamaApi::kEndOfSequence},
         "Hello",
         {kHel, kLo}},
        {"another end-of-generation token",
         "qwen2.5",
         {kHel, kLo, kOtherEnd},
         "Hello",
         {kHel, kLo}},
        {"stop sequence split over two pieces",
         "qwen2.5",
         {kHel, kStopStart, kStopEnd, kOk},
         "Hel<|im_end|>",
         {kHel, kStopStart}},
        {"character split over two pieces",
         "qwen2.5",
         {kLeadByte, kTrailByte, FakeLlamaApi::kEndOfSequence},
         "\xC3\xA9",
         {kLeadByte, kTrailByte}},
        {"lfm2 answer after its think block",
         "lfm2-1.2b",
         {kOk, kThinkEnd, kHel, kLo, FakeLlamaApi::kEndOfSequence},
         "Hello",
         {kOk, kThinkEnd, kHel, kLo}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fresh fake clears decodes and releases from the previous row, but also drops the
        // constructor's script, so pieces and end tokens are set again.
        api = FakeLlamaApi();
        api.pieces = {{kHel, "Hel"},           {kLo, "lo"},         {kStopStart, "<|im_"},
                      {kStopEnd, "end|>"},     {kLeadByte, "\xC3"}, {kTrailByte, "\xA9"},
                      {kThinkEnd, "</think>"}, {kOk, "ok"}};
        api.endOfGeneration.push_back(kOtherEnd);
        api.choices.assign(row.choices.begin(), row.choices.end());
        // The family decides whether text up to "</think>" is dropped. In the lfm2 row "ok" is
        // still fed back to the model but is missing from the answer.
        request.model.family = std::string(row.family);
        EXPECT_EQ(generate(), cleaned(row.rawAnswer));
        EXPECT_EQ(api.generatedTokens(), row.generated);
        expectReleased();
    }
}

TEST_F(LlamaGenerationTest, BudgetLeftByTheContextLimit) {
    // Five chat segments of one token each: a limit of six leaves room for one answer token.
    request.contextTokenLimit = 6;
    // An end token needs no room in the context, so the single free place is enough for a normal
    // finish.
    api.choices = {FakeLlamaApi::kEndOfSequence};
    EXPECT_EQ(generate(), cleaned(""));
    expectReleased();

    api = FakeLlamaApi();
    api.pieces = {{kHel, "Hel"}};
    // The first kHel takes the sixth and last place. With no end token after it, the generation
    // reports the limit and does not return a truncated answer.
    api.choices = {kHel, kHel};
    EXPECT_EQ(failure(), Case::generationLimitReached);
    EXPECT_EQ(api.generatedTokens(), (std::vector<llama_token>{kHel}));
    expectReleased();

    // Five prompt tokens against a limit of five leave a budget of zero, which is refused as a
    // long prompt. The catch is written out because failure() discards the message, and the
    // message must carry the token count.
    request.contextTokenLimit = 5;
    try {
        generate();
        FAIL() << "expected promptTooLong";
    } catch (const LocalTextModelRunnerError& error) {
        EXPECT_EQ(error.errorCase(), Case::promptTooLong);
        EXPECT_EQ(error.userMessage(),
                  "The selected text is too long for the current local model context (5 prompt "
                  "tokens).");
    }
    expectReleased();
}

TEST_F(LlamaGenerationTest, BudgetOfMaximumGeneratedTokensThenLimitReached) {
    // The context has ample room here, 4096 less 5, so the smaller maximum of 3 decides: three
    // tokens are fed back and the fourth is not.
    request.maximumGeneratedTokens = 3;
    api.choices = {kHel, kHel, kHel, kHel};
    EXPECT_EQ(failure(), Case::generationLimitReached);
    EXPECT_EQ(api.generatedTokens().size(), 3U);

    request.maximumGeneratedTokens = 2048;
    // A batch size of zero could never consume the prompt, so it must end in an error and not in
    // an endless loop.
    request.batchTokenLimit = 0;
    EXPECT_EQ(failure(), Case::promptTooLong);
    expectReleased();
}

TEST_F(LlamaGenerationTest, LongPromptIsDecodedInBatchesWithConsecutivePositions) {
    api.tokensPerSegment = 300; // 1500 prompt tokens, more than each segment's first buffer
    api.choices = {kHel, FakeLlamaApi::kEndOfSequence};
    generate();

    ASSERT_EQ(api.promptBatches(), 2U);
    const auto& first = api.decoded[0];
    const auto& second = api.decoded[1];
    // The 1500 tokens split into 1024 and 476. Positions continue across the split, so the second
    // batch runs from 1024 to 1499.
    ASSERT_EQ(first.tokens.size(), 1024U);
    ASSERT_EQ(second.tokens.size(), 476U);
    EXPECT_EQ(first.positions.front(), 0);
    EXPECT_EQ(second.positions.front(), 1024);
    EXPECT_EQ(second.positions.back(), 1499);
    // Only the last prompt token predicts what follows, so one entry in each batch asks for
    // scores.
    EXPECT_EQ(std::count(first.wantsScores.begin(), first.wantsScores.end(), true), 1);
    EXPECT_TRUE(first.wantsScores.back());
    EXPECT_TRUE(second.wantsScores.back());
    // The generated token follows at the next position, and scores come from the last entry.
    EXPECT_EQ(api.decoded[2].positions, (std::vector<llama_pos>{1500}));
    // Indices count within the latest batch, not within the whole sequence: 475 is the last of 476
    // entries, and 0 is the sole entry of the one-token batch.
    EXPECT_EQ(api.scoreIndices, (std::vector<std::int32_t>{475, 0}));
    // The short marker segments did not fit their first buffer and were retried once.
    EXPECT_GT(api.tokenizeCalls, 5);
}

TEST_F(LlamaGenerationTest, EqualTopScoresChooseTheLowestToken) {
    api.choices = {kLo, FakeLlamaApi::kEndOfSequence};
    // kHel (5) ties with the scripted kLo (6) and wins as the lower id, which keeps answers
    // repeatable.
    api.tiedWith = {kHel};
    EXPECT_EQ(generate(), cleaned("Hel"));
}

TEST_F(LlamaGenerationTest, LongPiecesAreReadWithTheSizeTheRuntimeAsksFor) {
    api.choices = {kLong, FakeLlamaApi::kEndOfSequence};
    // Reads the piece directly, without a generation around it. All 200 characters must come back,
    // not just the part that fits a first buffer.
    EXPECT_EQ(LlamaGeneration::tokenPiece(api, kLong, nullptr), std::string(200, 'x'));
}

TEST_F(LlamaGenerationTest, FailuresAreReportedAndFreeEverything) {
    struct Row {
        const char* name;
        std::function<void(FakeLlamaApi&, LocalTextGenerationRequest&)> arrange;
        std::optional<Case> expected; // none: the cancellation error
    };
    const std::vector<Row> rows{
        {"no context", [](auto& api, auto&) { api.contextFails = true; }, Case::contextLoadFailed},
        {"tokenizer asks for no more than it had",
         [](auto& api, auto&) { api.tokenizeResult = -1; }, Case::tokenizationFailed},
        {"no tokens", [](auto& api, auto&) { api.tokenizeResult = 0; }, Case::tokenizationFailed},
        {"prompt decode fails", [](auto& api, auto&) { api.failingDecodes = {1}; },
         Case::decodeFailed},
        {"answer decode fails",
         [](auto& api, auto&) {
             // Decode 1 is the prompt, so an answer token is needed to reach the failing decode 2.
             api.choices = {kHel};
             api.failingDecodes = {2};
         },
         Case::decodeFailed},
        {"no scores", [](auto& api, auto&) { api.scoresMissing = true; }, Case::logitsUnavailable},
        {"lfm2 answer without think end",
         [](auto& api, auto& request) {
             // The mixed-case name must still select the think-block handling that "lfm2-1.2b"
             // gets. Ending without "</think>" is then an error, so unfinished reasoning is not
             // returned as the answer.
             request.model.family = std::string("LFM2-350M");
             api.choices = {kHel, FakeLlamaApi::kEndOfSequence};
         },
         Case::generationLimitReached},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        api = FakeLlamaApi();
        api.pieces = {{kHel, "Hel"}};
        // A row may change the family, so the record is rebuilt to keep that from leaking into the
        // next row.
        request.model = test::textModelRecord();
        row.arrange(api, request);
        EXPECT_EQ(failure(), row.expected);
        expectReleased();
    }
}

TEST_F(LlamaGenerationTest, ContextCarriesTheLimitsAndTheAbortHook) {
    request.contextTokenLimit = 512;
    request.batchTokenLimit = 128;
    generate();
    EXPECT_EQ(api.contextParams.n_ctx, 512U);
    EXPECT_EQ(api.contextParams.n_batch, 128U);
    ASSERT_NE(api.contextParams.abort_callback, nullptr);
    // The hook reads the flag at the time of the call: the same data pointer answers false before
    // the cancel and true after it. Null data means there is nothing to cancel.
    EXPECT_FALSE(api.contextParams.abort_callback(api.contextParams.abort_callback_data));
    cancellation.cancel();
    EXPECT_TRUE(api.contextParams.abort_callback(api.contextParams.abort_callback_data));
    EXPECT_FALSE(api.contextParams.abort_callback(nullptr));
}

TEST_F(LlamaGenerationTest, CancellationIsNeverAModelError) {
    struct Row {
        const char* name;
        int cancelDuringDecode; // 0: cancelled before the generation starts
        // With 1500 prompt tokens, decodes 1 and 2 are prompt batches and 3 and 4 are answer
        // tokens. The decode in which the cancel arrives is counted too.
        std::size_t decodes;    // how many decodes ran
    };
    const std::vector<Row> rows{
        {"before the prompt", 0, 0},
        {"between prompt batches", 1, 1}, // the decode itself finished; the check after it stops
        {"inside an answer decode", 4, 4},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        api = FakeLlamaApi();
        api.pieces = {{kHel, "Hel"}};
        api.tokensPerSegment = 300; // two prompt batches
        api.choices = {kHel, kHel, kHel, kHel};
        // Each row has its own flag, so a cancel in one row cannot stop the next before it starts.
        LocalInferenceCancellation flag;
        if (row.cancelDuringDecode == 0) {
            flag.cancel();
        }
        api.cancelling = &flag;
        api.cancelDuringDecode = row.cancelDuringDecode;
        EXPECT_THROW(LlamaGeneration::generateWithLoadedModel(api, request, nullptr, flag),
                     CancellationError);
        EXPECT_EQ(api.decoded.size(), row.decodes);
        expectReleased();
    }
}

} // namespace
} // namespace murla
