#pragma once

// Any audio file libsndfile reads (WAV, FLAC, Ogg, MP3), whole, as 16 kHz mono float samples.

#include <filesystem>
#include <vector>

namespace murla {

inline constexpr int kWhisperSampleRate = 16000;

// Channels are averaged and the rate converted with libsamplerate; a 16 kHz mono file is taken
// as it is. Throws std::system_error when the file cannot be opened or read, std::runtime_error
// when it is no audio file libsndfile knows, WhisperHelperError (audio conversion) otherwise.
std::vector<float> pcmSamples16kMono(const std::filesystem::path& file);

} // namespace murla
