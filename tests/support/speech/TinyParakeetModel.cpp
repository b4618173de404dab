#include "support/speech/TinyParakeetModel.hpp"

#include "support/speech/GgmlModelWriter.hpp"

#include <array>
#include <cstdint>
#include <vector>

namespace murla::test {

namespace {

constexpr auto kF32 = GgmlModelWriter::Type::f32;

constexpr std::int32_t kAudioContext = 1000; // mel frames encoded in one graph
constexpr std::int32_t kState = 4;
constexpr std::int32_t kHeads = 2;
constexpr std::int32_t kLayers = 1;
constexpr std::int32_t kMels = 8; // three stride-2 convolutions leave one frequency row
constexpr std::int32_t kFft = 512;
constexpr std::int32_t kSubsampling = 8; // fixed by those three convolutions
constexpr std::int32_t kChannels = 2;
constexpr std::int32_t kConvKernel = 3;
constexpr std::int32_t kPredictor = 4;
constexpr std::int32_t kMaxTokensPerFrame = 10;
constexpr std::int32_t kWindow = 400;
constexpr std::array<std::uint32_t, 5> kDurations{0, 1, 2, 3, 4};
constexpr std::int32_t kOneFrame = 1; // index into kDurations

// Piece 1 is the chosen one; the blank token is the index after the last piece.
constexpr std::int32_t kPieces = 4;
constexpr std::int32_t kChosen = 1;
constexpr std::int32_t kBlankToken = kPieces;
constexpr std::int32_t kJointOutputs = kPieces + 1 + static_cast<std::int32_t>(kDurations.size());

std::size_t at(std::int32_t row, std::int32_t column, std::int32_t width) {
    return static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
           static_cast<std::size_t>(column);
}

void encoderLayer(GgmlModelWriter& writer, int layer) {
    const std::string prefix = "encoder.layers." + std::to_string(layer) + ".";
    const auto norm = [&](const std::string& name) {
        writer.ones(prefix + name + ".weight", kState);
        writer.zeros(prefix + name + ".bias", {kState}, kF32);
    };
    norm("norm_feed_forward1");
    writer.zeros(prefix + "feed_forward1.linear1.weight", {kState, 4 * kState}, kF32);
    writer.zeros(prefix + "feed_forward1.linear2.weight", {4 * kState, kState}, kF32);
    norm("norm_conv");
    writer.zeros(prefix + "conv.pointwise_conv1.weight", {kState, 2 * kState}, kF32);
    writer.zeros(prefix + "conv.depthwise_conv.weight", {kConvKernel, kState}, kF32);
    writer.ones(prefix + "conv.batch_norm.weight", kState);
    writer.zeros(prefix + "conv.batch_norm.bias", {kState}, kF32);
    writer.zeros(prefix + "conv.batch_norm.running_mean", {kState}, kF32);
    // The batch norm divides by the square root of the variance.
    writer.ones(prefix + "conv.batch_norm.running_var", kState);
    writer.zeros(prefix + "conv.batch_norm.num_batches_tracked", {1}, GgmlModelWriter::Type::i32);
    writer.zeros(prefix + "conv.pointwise_conv2.weight", {kState, kState}, kF32);
    norm("norm_self_att");
    writer.zeros(prefix + "self_attn.pos_bias_u", {kState / kHeads, kHeads}, kF32);
    writer.zeros(prefix + "self_attn.pos_bias_v", {kState / kHeads, kHeads}, kF32);
    for (const char* projection :
         {"linear_q", "linear_k", "linear_v", "linear_out", "linear_pos"}) {
        writer.zeros(prefix + "self_attn." + projection + ".weight", {kState, kState}, kF32);
    }
    norm("norm_feed_forward2");
    writer.zeros(prefix + "feed_forward2.linear1.weight", {kState, 4 * kState}, kF32);
    writer.zeros(prefix + "feed_forward2.linear2.weight", {4 * kState, kState}, kF32);
    norm("norm_out");
}

} // namespace

void TinyParakeetModel::write(const std::filesystem::path& path) const {
    GgmlModelWriter writer(path, "tiny Parakeet model");
    writer.i32(0x67676d6c); // "ggml"
    for (std::int32_t value :
         {kPieces, kAudioContext, kState, kHeads, kLayers, kMels, 0 /* F32 */, kFft, kSubsampling,
          kChannels, kConvKernel, kPredictor, 1 /* predictor layers */,
          static_cast<std::int32_t>(kDurations.size()), kMaxTokensPerFrame}) {
        writer.i32(value);
    }
    // Zero filters: every mel value is the same, and the per-band normalisation maps it to 0.
    writer.i32(kMels);
    writer.i32(kFft / 2 + 1);
    const std::vector<float> filters(static_cast<std::size_t>(kMels * (kFft / 2 + 1)), 0.0F);
    writer.raw(filters.data(), filters.size() * sizeof(float));
    writer.i32(kWindow);
    const std::vector<float> window(kWindow, 1.0F);
    writer.raw(window.data(), window.size() * sizeof(float));
    writer.raw(kDurations.data(), kDurations.size() * sizeof(std::uint32_t));

    writer.i32(kPieces);
    for (std::int32_t token = 0; token < kPieces; ++token) {
        if (token == 0) {
            writer.text("<unk>");
        } else if (token == kChosen && !piece.empty()) {
            writer.text(piece);
        } else {
            writer.text("\xE2\x96\x81piece" + std::to_string(token));
        }
    }

    // Convolution subsampling and the conformer layer: all zero, so the encoder says nothing.
    writer.zeros("encoder.pre_encode.out.weight", {(kMels / kSubsampling) * kChannels, kState},
                 kF32);
    writer.zeros("encoder.pre_encode.out.bias", {kState}, kF32);
    for (const char* conv : {"0", "2", "5"}) {
        writer.zeros(std::string("encoder.pre_encode.conv.") + conv + ".weight",
                     {3, 3, 1, kChannels}, kF32);
        writer.zeros(std::string("encoder.pre_encode.conv.") + conv + ".bias", {1, 1, kChannels, 1},
                     kF32);
    }
    for (const char* conv : {"3", "6"}) {
        writer.zeros(std::string("encoder.pre_encode.conv.") + conv + ".weight",
                     {1, 1, kChannels, kChannels}, kF32);
        writer.zeros(std::string("encoder.pre_encode.conv.") + conv + ".bias", {1, 1, kChannels, 1},
                     kF32);
    }
    for (int layer = 0; layer < kLayers; ++layer) {
        encoderLayer(writer, layer);
    }

    // Prediction network: only the chosen piece has an embedding (unit 0). Through the LSTM it
    // opens the input and output gates of unit 0 and writes 1 into its cell, so its hidden
    // state reads tanh(1) after the piece and 0 before it (the blank start token embeds to 0).
    std::vector<float> embeddings(static_cast<std::size_t>(kPredictor * (kPieces + 1)), 0.0F);
    embeddings[at(kChosen, 0, kPredictor)] = 1;
    writer.tensor("decoder.prediction.embed.weight", {kPredictor, kPieces + 1}, kF32, embeddings);
    std::vector<float> inputGates(static_cast<std::size_t>(kPredictor * 4 * kPredictor), 0.0F);
    for (std::int32_t gate : {0, 2, 3}) { // input, output, cell; the forget gate stays half open
        inputGates[at(gate * kPredictor, 0, kPredictor)] = 10;
    }
    writer.tensor("decoder.prediction.dec_rnn.lstm.weight_ih_l0", {kPredictor, 4 * kPredictor},
                  kF32, inputGates);
    writer.zeros("decoder.prediction.dec_rnn.lstm.weight_hh_l0", {kPredictor, 4 * kPredictor},
                 kF32);
    writer.zeros("decoder.prediction.dec_rnn.lstm.bias_h_l0", {4 * kPredictor}, kF32);

    // Joint network: the predictor's unit 0 feeds hidden unit 0 (weight 10), which raises the
    // blank logit by 4 per unit (about 30 after the piece); the bias gives the chosen piece 10
    // and the one-frame duration 5, so the piece wins first and blank wins afterwards.
    std::vector<float> predictorProjection(static_cast<std::size_t>(kPredictor * kPredictor), 0.0F);
    predictorProjection[at(0, 0, kPredictor)] = 10;
    writer.tensor("joint.pred.weight", {kPredictor, kPredictor}, kF32, predictorProjection);
    writer.zeros("joint.pred.bias", {kPredictor}, kF32);
    writer.zeros("joint.enc.weight", {kState, kPredictor}, kF32);
    writer.zeros("joint.enc.bias", {kPredictor}, kF32);
    std::vector<float> output(static_cast<std::size_t>(kPredictor * kJointOutputs), 0.0F);
    output[at(kBlankToken, 0, kPredictor)] = 4;
    writer.tensor("joint.joint_net.2.weight", {kPredictor, kJointOutputs}, kF32, output);
    std::vector<float> bias(static_cast<std::size_t>(kJointOutputs), 0.0F);
    bias[static_cast<std::size_t>(piece.empty() ? kBlankToken : kChosen)] = 10;
    bias[static_cast<std::size_t>(kBlankToken + 1 + kOneFrame)] = 5;
    writer.tensor("joint.joint_net.2.bias", {kJointOutputs}, kF32, bias);
    writer.finish();
}

} // namespace murla::test
