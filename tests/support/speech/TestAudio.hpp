#pragma once

// Audio files made at test time with libsndfile: a tone of any rate, channel count and container.

#include <filesystem>

namespace murla::test {

enum class AudioContainer { wav, flac, mp3 };

// A 440 Hz tone at half scale; `seconds` may be 0 for a file without frames.
void writeTone(const std::filesystem::path& path, double seconds, int sampleRate = 16000,
               int channels = 1, AudioContainer container = AudioContainer::wav);

} // namespace murla::test
