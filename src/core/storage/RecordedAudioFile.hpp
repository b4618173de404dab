#pragma once

// One finished microphone take as the recorder hands it over: a 16 kHz mono 16-bit PCM WAV file
// and the record of its dictation session.

#include "core/storage/VoiceSessionMetadata.hpp"

#include <cstdint>
#include <filesystem>

namespace murla {

struct RecordedAudioFile {
    std::filesystem::path path;
    // Whole seconds, rounded up: 1 to 300 for a take from the recorder.
    std::int64_t durationSeconds = 0;
    std::int64_t byteSize = 0;
    VoiceSessionMetadata metadata{};

    bool operator==(const RecordedAudioFile&) const = default;
};

} // namespace murla
