/*
 * Builds a complete GGUF model in memory and writes it in one go. write first makes the
 * vocabulary, whose order gives the token ids, then stores the metadata, then adds the tensors
 * layer by layer through a TensorWriter, which owns the ggml and GGUF contexts and the random
 * generator. The sizes in the metadata and the shapes of the tensors come from the same constants
 * and must stay in step. With a forced token, the same random values are drawn and then partly
 * overwritten or scaled to zero.
 */
#include "support/models/TinyLlamaModel.hpp"

#include <ggml.h>
#include <gguf.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <random>
#include <stdexcept>
#include <vector>

namespace murla::test {

namespace {

constexpr std::int64_t kEmbedding = 64;
constexpr std::int64_t kFeedForward = 128;
constexpr std::int64_t kLayers = 2;
constexpr std::uint32_t kHeads = 4;
constexpr std::uint32_t kKeyValueHeads = 2;
// 64 / 4 gives 16 values per head, and two key/value heads make 32, half the width of the queries.
constexpr std::int64_t kKeyValueWidth = kEmbedding / kHeads * kKeyValueHeads;

// SentencePiece token types as llama.cpp reads them.
constexpr std::int32_t kNormal = 1;
constexpr std::int32_t kUnknown = 2;
constexpr std::int32_t kControl = 3;
constexpr std::int32_t kByte = 6;

// A user message "hi" renders as "<|im_start|>user", a newline, "hi<|im_end|>" and a newline; the
// generation prompt then opens the assistant's turn.
constexpr const char* kChatTemplate =
    "{% for message in messages %}{{'<|im_start|>' + message['role'] + '\\n' + message['content'] "
    "+ '<|im_end|>' + '\\n'}}{% endfor %}{% if add_generation_prompt %}{{ "
    "'<|im_start|>assistant\\n' "
    "}}{% endif %}";

// Three parallel lists: a token's index is its id in all of them, so entries are added through add
// alone.
struct Vocabulary {
    std::vector<std::string> tokens;
    std::vector<float> scores;
    std::vector<std::int32_t> types;

    void add(std::string text, float score, std::int32_t type) {
        tokens.push_back(std::move(text));
        scores.push_back(score);
        types.push_back(type);
    }
    std::int64_t find(const std::string& text) const {
        const auto it = std::find(tokens.begin(), tokens.end(), text);
        if (it == tokens.end()) {
            throw std::invalid_argument("the tiny model has no token " + text);
        }
        return it - tokens.begin();
    }
};

// The order is the contract: ids 0 to 2 are named again in the metadata, the bytes take 3 to 258
// (a newline, 0x0A, is 13), the ChatML controls 259 to 261, the word mark 262 and the hello token
// 263. That makes 264 tokens.
Vocabulary vocabulary() {
    Vocabulary vocab;
    vocab.add("<unk>", 0, kUnknown);
    vocab.add("<s>", 0, kControl);
    vocab.add("</s>", 0, kControl);
    for (int byte = 0; byte < 256; ++byte) {
        char name[8];
        std::snprintf(name, sizeof name, "<0x%02X>", byte);
        vocab.add(name, 0, kByte);
    }
    for (const char* control : {"<|im_start|>", "<|im_end|>", "<|endoftext|>"}) {
        vocab.add(control, 0, kControl);
    }
    vocab.add("\xE2\x96\x81", -1, kNormal);
    vocab.add(TinyLlamaModel::kHelloToken, -2, kNormal);
    return vocab;
}

struct GgmlContextFree {
    void operator()(ggml_context* context) const { ggml_free(context); }
};
struct GgufContextFree {
    void operator()(gguf_context* context) const { gguf_free(context); }
};

// Collects tensors for one GGUF file. The GGUF context refers to tensor data that lives in the
// ggml context, so the writer must outlive the call that writes the file.
class TensorWriter {
public:
    TensorWriter(ggml_type type, unsigned seed) : type_(type), random_(seed) {
        // One arena holds the tensors with their data, since no_alloc is false. At f16 the largest
        // matrices, 64 by 264, take 33,792 bytes each; a much bigger model would need a larger
        // arena.
        ggml_init_params params{16 * 1024 * 1024, nullptr, false};
        tensors_.reset(ggml_init(params));
        gguf_.reset(gguf_init_empty());
    }

    gguf_context* gguf() { return gguf_.get(); }

    // Each call moves the shared generator on, so the order of calls decides which weights a seed
    // gives.
    std::vector<float> randomValues(std::int64_t count, float scale) {
        std::normal_distribution<float> normal(0.0F, scale);
        std::vector<float> values(static_cast<std::size_t>(count));
        for (float& value : values) {
            value = normal(random_);
        }
        return values;
    }

    // Values lie row after row, with columns as the length of a row. Q8_0 packs 32 values to a
    // block, so columns must be a multiple of 32, as 64 and 128 are.
    void matrix(const std::string& name, std::int64_t columns, std::int64_t rows,
                const std::vector<float>& values) {
        ggml_tensor* tensor = ggml_new_tensor_2d(tensors_.get(), type_, columns, rows);
        if (type_ == GGML_TYPE_F16) {
            ggml_fp32_to_fp16_row(values.data(), static_cast<ggml_fp16_t*>(tensor->data),
                                  columns * rows);
        } else {
            ggml_quantize_chunk(type_, values.data(), tensor->data, 0, rows, columns, nullptr);
        }
        add(tensor, name);
    }

    // Stays in F32 whatever the weight type; the norm weights use it.
    void vector(const std::string& name, std::int64_t size, float value) {
        ggml_tensor* tensor = ggml_new_tensor_1d(tensors_.get(), GGML_TYPE_F32, size);
        std::fill_n(static_cast<float*>(tensor->data), size, value);
        add(tensor, name);
    }

private:
    void add(ggml_tensor* tensor, const std::string& name) {
        ggml_set_name(tensor, name.c_str());
        gguf_add_tensor(gguf_.get(), tensor);
    }

    ggml_type type_;
    std::mt19937 random_;
    std::unique_ptr<ggml_context, GgmlContextFree> tensors_;
    std::unique_ptr<gguf_context, GgufContextFree> gguf_;
};

} // namespace

void TinyLlamaModel::write(const std::filesystem::path& path) const {
    const Vocabulary vocab = vocabulary();
    const auto vocabSize = static_cast<std::int64_t>(vocab.tokens.size());
    // -1: no forced token.
    const std::int64_t forced = forcedToken ? vocab.find(*forcedToken) : -1;

    TensorWriter writer(weightType == WeightType::f16 ? GGML_TYPE_F16 : GGML_TYPE_Q8_0, seed);
    gguf_context* gguf = writer.gguf();
    gguf_set_val_str(gguf, "general.architecture", "llama");
    gguf_set_val_str(gguf, "general.name", "murla-tiny-test");
    gguf_set_val_u32(gguf, "llama.context_length", 4096);
    gguf_set_val_u32(gguf, "llama.embedding_length", kEmbedding);
    gguf_set_val_u32(gguf, "llama.block_count", kLayers);
    gguf_set_val_u32(gguf, "llama.feed_forward_length", kFeedForward);
    gguf_set_val_u32(gguf, "llama.attention.head_count", kHeads);
    gguf_set_val_u32(gguf, "llama.attention.head_count_kv", kKeyValueHeads);
    gguf_set_val_f32(gguf, "llama.attention.layer_norm_rms_epsilon", 1e-5F);
    gguf_set_val_str(gguf, "tokenizer.ggml.model", "llama");
    // Pointers into vocab, which is const here and outlives the call that copies the strings.
    std::vector<const char*> tokenTexts;
    for (const std::string& token : vocab.tokens) {
        tokenTexts.push_back(token.c_str());
    }
    gguf_set_arr_str(gguf, "tokenizer.ggml.tokens", tokenTexts.data(), tokenTexts.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.scores", GGUF_TYPE_FLOAT32, vocab.scores.data(),
                      vocab.scores.size());
    gguf_set_arr_data(gguf, "tokenizer.ggml.token_type", GGUF_TYPE_INT32, vocab.types.data(),
                      vocab.types.size());
    // These ids repeat the order in which vocabulary() adds its first three tokens.
    gguf_set_val_u32(gguf, "tokenizer.ggml.bos_token_id", 1);
    gguf_set_val_u32(gguf, "tokenizer.ggml.eos_token_id", 2);
    gguf_set_val_u32(gguf, "tokenizer.ggml.unknown_token_id", 0);
    gguf_set_val_str(gguf, "tokenizer.chat_template", kChatTemplate);

    std::vector<float> embeddings = writer.randomValues(kEmbedding * vocabSize, 0.02F);
    std::vector<float> output = writer.randomValues(kEmbedding * vocabSize, 0.02F);
    // Index token * 64 is dimension 0 of a token's row. A state of 1 there and noise of 0.02
    // elsewhere has a root mean square near 0.127, so the norm lifts the 1 to about 7.9. The
    // forced token then scores near 395, the others well below 1.
    if (forced >= 0) {
        for (std::int64_t token = 0; token < vocabSize; ++token) {
            embeddings[static_cast<std::size_t>(token * kEmbedding)] = 1.0F;
            output[static_cast<std::size_t>(token * kEmbedding)] = token == forced ? 50.0F : 0.0F;
        }
    }
    writer.matrix("token_embd.weight", kEmbedding, vocabSize, embeddings);
    writer.vector("output_norm.weight", kEmbedding, 1.0F);
    writer.matrix("output.weight", kEmbedding, vocabSize, output);

    // Zero makes both output projections of a layer add nothing to the residual stream, so the
    // token's embedding reaches the output norm unchanged.
    const float projectionScale = forced >= 0 ? 0.0F : 0.02F;
    for (std::int64_t layer = 0; layer < kLayers; ++layer) {
        const std::string prefix = "blk." + std::to_string(layer) + ".";
        writer.vector(prefix + "attn_norm.weight", kEmbedding, 1.0F);
        writer.matrix(prefix + "attn_q.weight", kEmbedding, kEmbedding,
                      writer.randomValues(kEmbedding * kEmbedding, 0.02F));
        // Keys and values have 32 rows against 64 for the queries, in line with head_count_kv.
        writer.matrix(prefix + "attn_k.weight", kEmbedding, kKeyValueWidth,
                      writer.randomValues(kEmbedding * kKeyValueWidth, 0.02F));
        writer.matrix(prefix + "attn_v.weight", kEmbedding, kKeyValueWidth,
                      writer.randomValues(kEmbedding * kKeyValueWidth, 0.02F));
        // Drawn at full scale and then multiplied by 1 or 0, so the generator advances equally in
        // both variants and the matrices after these are the same for a seed.
        std::vector<float> attentionOutput = writer.randomValues(kEmbedding * kEmbedding, 0.02F);
        std::vector<float> down = writer.randomValues(kFeedForward * kEmbedding, 0.02F);
        for (float& value : attentionOutput) {
            value *= projectionScale / 0.02F;
        }
        for (float& value : down) {
            value *= projectionScale / 0.02F;
        }
        writer.matrix(prefix + "attn_output.weight", kEmbedding, kEmbedding, attentionOutput);
        writer.vector(prefix + "ffn_norm.weight", kEmbedding, 1.0F);
        writer.matrix(prefix + "ffn_gate.weight", kEmbedding, kFeedForward,
                      writer.randomValues(kEmbedding * kFeedForward, 0.02F));
        // Maps 128 values back to 64, so its columns and rows are the reverse of those of the gate
        // and up matrices.
        writer.matrix(prefix + "ffn_down.weight", kFeedForward, kEmbedding, down);
        writer.matrix(prefix + "ffn_up.weight", kEmbedding, kFeedForward,
                      writer.randomValues(kEmbedding * kFeedForward, 0.02F));
    }

    // The false asks for the tensor data as well as the metadata.
    if (!gguf_write_to_file(gguf, path.c_str(), false)) {
        throw std::runtime_error("could not write the tiny model");
    }
}

} // namespace murla::test
