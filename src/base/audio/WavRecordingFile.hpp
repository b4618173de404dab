#pragma once

// The WAV file of one dictation take: 16 kHz, mono, 16-bit signed PCM.
//
// The header is brought up to date after every write, so a process killed in the middle of a take
// still leaves a file whose header names the frames written so far. Samples outside -1...1 are
// clipped rather than wrapped.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace murla {

class WavRecordingFile {
public:
    static constexpr int kSampleRate = 16000;

    // Creates `path` exclusively with mode 0600; a file or link already there is an error, never
    // overwritten or followed. Throws std::system_error.
    static WavRecordingFile create(const std::filesystem::path& path);

    WavRecordingFile(WavRecordingFile&&) noexcept;
    WavRecordingFile& operator=(WavRecordingFile&&) noexcept;
    ~WavRecordingFile();

    // Appends mono float samples at 16 kHz. Throws std::system_error when they cannot be
    // written completely.
    void write(std::span<const float> samples);
    // Frames written so far.
    std::int64_t frameCount() const { return frames_; }
    const std::filesystem::path& path() const { return path_; }
    // Finishes the header and closes the file; harmless when already closed. Throws
    // std::system_error when closing fails.
    void close();

private:
    struct Handle;
    WavRecordingFile(std::filesystem::path path, std::unique_ptr<Handle> handle);

    std::filesystem::path path_;
    std::unique_ptr<Handle> handle_;
    std::int64_t frames_ = 0;
};

} // namespace murla
