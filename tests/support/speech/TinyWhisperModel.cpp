/*
 * Builds the model in one forward pass through a single writer, so the order of the calls is the
 * layout of the file. The vocabulary loop remembers the id it gave the chosen token, and the
 * embedding table later fills that token's row, which ties the text to the answer. The same
 * constants feed the size fields and the tensor extents, so changing one keeps both in step.
 * finish() comes last, because it reports a failed write.
 */
#include "support/speech/TinyWhisperModel.hpp"

#include "support/speech/GgmlModelWriter.hpp"

#include <cstdint>
#include <vector>

namespace murla::test {

namespace {

constexpr std::int32_t kVocabulary = 51864; // English-only
constexpr std::int32_t kTextTokens = 50257;
constexpr std::int32_t kEndOfText = 50256;
constexpr std::int32_t kAudioContext = 1500;
constexpr std::int32_t kState = 64;
constexpr std::int32_t kHeads = 2;
constexpr std::int32_t kAudioLayers = 4;
constexpr std::int32_t kTextContext = 448;
constexpr std::int32_t kTextLayers = 2;
constexpr std::int32_t kMels = 80;
constexpr std::int32_t kFft = 201;

using Writer = GgmlModelWriter;
constexpr auto kF16 = GgmlModelWriter::Type::f16;
constexpr auto kF32 = GgmlModelWriter::Type::f32;

// Norms, attention and feed-forward blocks whose contributions are all zero.
void block(Writer& writer, const std::string& prefix, bool cross) {
    // Decoder blocks carry a second attention, with the same set of tensors under its own prefix.
    const std::vector<std::string> attentions =
        cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"};
    writer.ones(prefix + "mlp_ln.weight", kState);
    writer.zeros(prefix + "mlp_ln.bias", {kState}, kF32);
    writer.zeros(prefix + "mlp.0.weight", {kState, 4 * kState}, kF16);
    writer.zeros(prefix + "mlp.0.bias", {4 * kState}, kF32);
    writer.zeros(prefix + "mlp.2.weight", {4 * kState, kState}, kF16);
    writer.zeros(prefix + "mlp.2.bias", {kState}, kF32);
    for (const std::string& attention : attentions) {
        writer.ones(prefix + attention + "_ln.weight", kState);
        writer.zeros(prefix + attention + "_ln.bias", {kState}, kF32);
        writer.zeros(prefix + attention + ".query.weight", {kState, kState}, kF16);
        writer.zeros(prefix + attention + ".query.bias", {kState}, kF32);
        // The key projection has a weight but no bias, unlike query, value and out.
        writer.zeros(prefix + attention + ".key.weight", {kState, kState}, kF16);
        writer.zeros(prefix + attention + ".value.weight", {kState, kState}, kF16);
        writer.zeros(prefix + attention + ".value.bias", {kState}, kF32);
        writer.zeros(prefix + attention + ".out.weight", {kState, kState}, kF16);
        writer.zeros(prefix + attention + ".out.bias", {kState}, kF32);
    }
}

} // namespace

void TinyWhisperModel::write(const std::filesystem::path& path) const {
    Writer writer(path, "tiny Whisper model");
    writer.i32(0x67676d6c); // "ggml"
    // These fields have no names in the file, so their order identifies them. State and head
    // counts appear twice, first for the audio side and then for the text side.
    for (std::int32_t value : {kVocabulary, kAudioContext, kState, kHeads, kAudioLayers,
                               kTextContext, kState, kHeads, kTextLayers, kMels, 1 /* F16 */}) {
        writer.i32(value);
    }
    writer.i32(kMels);
    writer.i32(kFft);
    const std::vector<float> filters(static_cast<std::size_t>(kMels * kFft), 0.0F);
    writer.raw(filters.data(), filters.size() * sizeof(float));

    // Token 0 must be " ": the decoder looks it up.
    std::int32_t firstTokenID = -1;
    writer.i32(kTextTokens);
    for (std::int32_t token = 0; token < kTextTokens; ++token) {
        std::string text;
        if (token == 0) {
            text = " ";
        } else if (token == kEndOfText) {
            text = "<|endoftext|>";
        } else if (token == 1) {
            text = firstToken;
            // Kept for the embedding table below, whose row must belong to the token that carries
            // this text.
            firstTokenID = token;
        } else {
            text = "<t" + std::to_string(token) + ">";
        }
        writer.text(text);
    }

    writer.zeros("encoder.positional_embedding", {kState, kAudioContext}, kF32);
    // Extents run kernel width, input channels, output channels; the bias has extent 1 along time,
    // so one value per channel serves all frames.
    writer.zeros("encoder.conv1.weight", {3, kMels, kState}, kF16);
    writer.zeros("encoder.conv1.bias", {1, kState}, kF32);
    writer.zeros("encoder.conv2.weight", {3, kState, kState}, kF16);
    writer.zeros("encoder.conv2.bias", {1, kState}, kF32);
    writer.ones("encoder.ln_post.weight", kState);
    writer.zeros("encoder.ln_post.bias", {kState}, kF32);
    for (int layer = 0; layer < kAudioLayers; ++layer) {
        block(writer, "encoder.blocks." + std::to_string(layer) + ".", false);
    }

    std::vector<float> positions(static_cast<std::size_t>(kState * kTextContext), 0.0F);
    // Each position owns kState consecutive floats, so this is index 64: position 1, dimension 0.
    // Position 2 sets index 129, its dimension 1. Position 0 stays zero.
    positions[static_cast<std::size_t>(1 * kState + 0)] = 10;
    for (int position = 2; position < kTextContext; ++position) {
        positions[static_cast<std::size_t>(position * kState + 1)] = 10;
    }
    writer.tensor("decoder.positional_embedding", {kState, kTextContext}, kF32, positions);
    std::vector<float> embeddings(static_cast<std::size_t>(kState) * kVocabulary, 0.0F);
    // The output logits reuse this table, so a token scores by how well its row matches the
    // decoder state. At position 2 the first token, fed back in, adds 5 to dimension 0, but the
    // position puts 10 in dimension 1, so end-of-text still wins.
    embeddings[static_cast<std::size_t>(firstTokenID) * kState + 0] = 5;
    embeddings[static_cast<std::size_t>(kEndOfText) * kState + 1] = 5;
    writer.tensor("decoder.token_embedding.weight", {kState, kVocabulary}, kF16, embeddings);
    // A gain of 1 is needed here: zero would erase the position values that select the token.
    writer.ones("decoder.ln.weight", kState);
    writer.zeros("decoder.ln.bias", {kState}, kF32);
    for (int layer = 0; layer < kTextLayers; ++layer) {
        block(writer, "decoder.blocks." + std::to_string(layer) + ".", true);
    }
    writer.finish();
}

} // namespace murla::test
