#pragma once

// One finished microphone recording: a 16 kHz mono 16-bit PCM WAV file.

#include <cstdint>
#include <filesystem>

namespace murla {

struct RecordedAudioFile {
    std::filesystem::path path;
    double durationSeconds = 0;
    std::int64_t byteSize = 0;

    bool operator==(const RecordedAudioFile&) const = default;
};

} // namespace murla
