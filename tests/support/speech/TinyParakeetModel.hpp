#pragma once

// Writes a tiny Parakeet TDT model in whisper.cpp's ggml format (magic, sizes, 8 mel filters,
// the window, the durations, a four-piece vocabulary, then F32 tensors), about 16 KB.
//
// Every encoder weight is zero, so the audio never reaches the joint network: the prediction
// network alone decides. Before any token it answers the chosen piece (a bias on the joint
// output); once that piece has gone through the predictor, its LSTM state lifts the blank logit
// above every piece, so the rest of the audio is blank. Each step advances one frame. The blank
// variant answers blank from the start: an empty transcript.

#include <filesystem>
#include <string>

namespace murla::test {

struct TinyParakeetModel {
    // The SentencePiece piece the model answers with, or kBlank for no piece at all.
    std::string piece = kHello;

    static constexpr const char* kHello = "\xE2\x96\x81hello"; // "▁hello" reads "hello"
    static constexpr const char* kBlank = "";

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& path) const;
};

} // namespace murla::test
