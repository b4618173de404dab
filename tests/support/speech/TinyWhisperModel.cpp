#include "support/speech/TinyWhisperModel.hpp"

#include <cstdint>
#include <fstream>
#include <stdexcept>
#include <string_view>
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

// IEEE half precision of the few small whole numbers the model uses.
std::uint16_t half(float value) {
    if (value == 0) {
        return 0;
    }
    const bool negative = value < 0;
    float magnitude = negative ? -value : value;
    int exponent = 0;
    while (magnitude >= 2) {
        magnitude /= 2;
        ++exponent;
    }
    while (magnitude < 1) {
        magnitude *= 2;
        --exponent;
    }
    const auto mantissa = static_cast<std::uint16_t>((magnitude - 1) * 1024);
    return static_cast<std::uint16_t>((negative ? 0x8000 : 0) | ((exponent + 15) << 10) | mantissa);
}

class Writer {
public:
    explicit Writer(const std::filesystem::path& path) : out_(path, std::ios::binary) {
        if (!out_) {
            throw std::runtime_error("could not write the tiny Whisper model");
        }
    }
    void i32(std::int32_t value) { raw(&value, sizeof value); }
    void raw(const void* data, std::size_t size) {
        out_.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    void text(std::string_view value) {
        i32(static_cast<std::int32_t>(value.size()));
        raw(value.data(), value.size());
    }

    // `values` is row-major over the last dimension first, as ggml lays tensors out.
    void tensor(const std::string& name, std::vector<std::int32_t> shape, bool f16,
                const std::vector<float>& values) {
        i32(static_cast<std::int32_t>(shape.size()));
        i32(static_cast<std::int32_t>(name.size()));
        i32(f16 ? 1 : 0);
        for (std::int32_t extent : shape) {
            i32(extent);
        }
        raw(name.data(), name.size());
        if (f16) {
            std::vector<std::uint16_t> halves(values.size());
            for (std::size_t i = 0; i < values.size(); ++i) {
                halves[i] = half(values[i]);
            }
            raw(halves.data(), halves.size() * sizeof(std::uint16_t));
        } else {
            raw(values.data(), values.size() * sizeof(float));
        }
    }
    void zeros(const std::string& name, std::vector<std::int32_t> shape, bool f16) {
        std::size_t count = 1;
        for (std::int32_t extent : shape) {
            count *= static_cast<std::size_t>(extent);
        }
        tensor(name, std::move(shape), f16, std::vector<float>(count, 0.0F));
    }
    void ones(const std::string& name, std::int32_t size) {
        tensor(name, {size}, false, std::vector<float>(static_cast<std::size_t>(size), 1.0F));
    }

    void finish() {
        out_.flush();
        if (!out_) {
            throw std::runtime_error("could not write the tiny Whisper model");
        }
    }

private:
    std::ofstream out_;
};

// Norms, attention and feed-forward blocks whose contributions are all zero.
void block(Writer& writer, const std::string& prefix, bool cross) {
    const std::vector<std::string> attentions =
        cross ? std::vector<std::string>{"attn", "cross_attn"} : std::vector<std::string>{"attn"};
    writer.ones(prefix + "mlp_ln.weight", kState);
    writer.zeros(prefix + "mlp_ln.bias", {kState}, false);
    writer.zeros(prefix + "mlp.0.weight", {kState, 4 * kState}, true);
    writer.zeros(prefix + "mlp.0.bias", {4 * kState}, false);
    writer.zeros(prefix + "mlp.2.weight", {4 * kState, kState}, true);
    writer.zeros(prefix + "mlp.2.bias", {kState}, false);
    for (const std::string& attention : attentions) {
        writer.ones(prefix + attention + "_ln.weight", kState);
        writer.zeros(prefix + attention + "_ln.bias", {kState}, false);
        writer.zeros(prefix + attention + ".query.weight", {kState, kState}, true);
        writer.zeros(prefix + attention + ".query.bias", {kState}, false);
        writer.zeros(prefix + attention + ".key.weight", {kState, kState}, true);
        writer.zeros(prefix + attention + ".value.weight", {kState, kState}, true);
        writer.zeros(prefix + attention + ".value.bias", {kState}, false);
        writer.zeros(prefix + attention + ".out.weight", {kState, kState}, true);
        writer.zeros(prefix + attention + ".out.bias", {kState}, false);
    }
}

} // namespace

void TinyWhisperModel::write(const std::filesystem::path& path) const {
    Writer writer(path);
    writer.i32(0x67676d6c); // "ggml"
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
            firstTokenID = token;
        } else {
            text = "<t" + std::to_string(token) + ">";
        }
        writer.text(text);
    }

    writer.zeros("encoder.positional_embedding", {kState, kAudioContext}, false);
    writer.zeros("encoder.conv1.weight", {3, kMels, kState}, true);
    writer.zeros("encoder.conv1.bias", {1, kState}, false);
    writer.zeros("encoder.conv2.weight", {3, kState, kState}, true);
    writer.zeros("encoder.conv2.bias", {1, kState}, false);
    writer.ones("encoder.ln_post.weight", kState);
    writer.zeros("encoder.ln_post.bias", {kState}, false);
    for (int layer = 0; layer < kAudioLayers; ++layer) {
        block(writer, "encoder.blocks." + std::to_string(layer) + ".", false);
    }

    std::vector<float> positions(static_cast<std::size_t>(kState * kTextContext), 0.0F);
    positions[static_cast<std::size_t>(1 * kState + 0)] = 10;
    for (int position = 2; position < kTextContext; ++position) {
        positions[static_cast<std::size_t>(position * kState + 1)] = 10;
    }
    writer.tensor("decoder.positional_embedding", {kState, kTextContext}, false, positions);
    std::vector<float> embeddings(static_cast<std::size_t>(kState) * kVocabulary, 0.0F);
    embeddings[static_cast<std::size_t>(firstTokenID) * kState + 0] = 5;
    embeddings[static_cast<std::size_t>(kEndOfText) * kState + 1] = 5;
    writer.tensor("decoder.token_embedding.weight", {kState, kVocabulary}, true, embeddings);
    writer.ones("decoder.ln.weight", kState);
    writer.zeros("decoder.ln.bias", {kState}, false);
    for (int layer = 0; layer < kTextLayers; ++layer) {
        block(writer, "decoder.blocks." + std::to_string(layer) + ".", true);
    }
    writer.finish();
}

} // namespace murla::test
