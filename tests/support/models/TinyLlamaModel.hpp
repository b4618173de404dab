#pragma once

// Writes a tiny llama-architecture GGUF model for tests and benchmarks: 64-wide embeddings, two
// layers, four heads over two key/value heads, a byte-level SentencePiece vocabulary with the
// ChatML control tokens and one word token, and a ChatML chat template. A few dozen KB, written
// in milliseconds.
//
// With random weights the answer is arbitrary bytes. The forced variant always predicts one
// chosen token: the attention output and feed-forward down projections are zero, every embedding
// carries a constant in dimension 0, and only the chosen token's output row reads that dimension.
// Forcing "▁hello" answers " hello hello …" until the budget is spent; forcing "<|im_end|>" ends
// the turn at once.

#include <filesystem>
#include <optional>
#include <string>

namespace murla::test {

struct TinyLlamaModel {
    enum class WeightType { f16, q8_0 };

    WeightType weightType = WeightType::f16;
    // The text of the one token the model always predicts; none for random weights.
    std::optional<std::string> forcedToken;
    unsigned seed = 7;

    // The vocabulary's word token, which reads back as " hello".
    static constexpr const char* kHelloToken = "\xE2\x96\x81hello";
    static constexpr const char* kEndOfTurnToken = "<|im_end|>";

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& path) const;
};

} // namespace murla::test
