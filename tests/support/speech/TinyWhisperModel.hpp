#pragma once

// Writes a tiny English-only Whisper model in whisper.cpp's own binary format (magic, sizes, 80
// mel filters, the 50,257 text tokens, then the tensors: F16 weights, F32 biases and norms),
// about 7 MB, in well under a second.
//
// Every projection is zero, so nothing the audio says reaches the text: the decoder's positional
// embedding alone decides the answer. The first sampled position reads dimension 0, where only
// the chosen first token's embedding is set; later positions read dimension 1, where only the
// end-of-text token's is. The model therefore answers with exactly one token and stops.

#include <filesystem>
#include <string>

namespace murla::test {

struct TinyWhisperModel {
    // The one token the model answers with: " hello" for text, "\n" for a blank answer.
    std::string firstToken = " hello";

    static constexpr const char* kHello = " hello";
    static constexpr const char* kBlank = "\n";

    // Throws std::runtime_error when the file cannot be written.
    void write(const std::filesystem::path& path) const;
};

} // namespace murla::test
