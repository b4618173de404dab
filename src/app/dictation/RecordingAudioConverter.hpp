#pragma once

// Turns captured audio of whatever format the microphone delivers into the take's 16 kHz mono
// file, and stops writing exactly at the take's frame budget. Called from the capture thread for
// every delivery and from the recorder at stop; every call holds one lock for its whole run.
//
// The first error (a refused format, a failed conversion or write) is kept and thrown again by
// every later call, so a take never goes on with a hole in it.

#include "base/audio/StreamingResampler.hpp"
#include "platform/AudioCapture.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>

namespace murla {

// Where converted samples go: the take's WAV file, or a test double of it.
class RecordingSink {
public:
    virtual ~RecordingSink() = default;
    // 16 kHz mono float samples. Throws when they cannot be written completely.
    virtual void write(std::span<const float> samples) = 0;
    // Finishes the file. Throws when that fails.
    virtual void close() = 0;
};

// The WAV file of a take (WavRecordingFile): created exclusively with mode 0600.
std::unique_ptr<RecordingSink> openWavRecordingSink(const std::filesystem::path& path);

struct AudioRecordingFrameCap {
    std::int64_t maximumFrameCount = 0;
    std::int64_t writtenFrameCount = 0;

    bool operator==(const AudioRecordingFrameCap&) const = default;
};

class RecordingAudioConverter {
public:
    static constexpr double kTargetSampleRate = 16000;

    // At most `maximumFrameCount` frames (at least 1) reach `sink`.
    RecordingAudioConverter(std::unique_ptr<RecordingSink> sink, std::int64_t maximumFrameCount);

    // Converts and writes one delivery. Returns true when this call filled the frame budget;
    // once it is full, audio is still converted and then dropped. Throws the first error of the
    // take (AudioRecorderError converterCreationFailed for a format no converter can take).
    bool consume(const CapturedAudio& audio);
    // End of the stream: writes what the rate converter still holds. Same result and errors.
    bool flush();
    // Closes the file; throws when that fails. Later calls do nothing.
    void close();
    // Drops the file unfinished (the take is being thrown away); never throws. Later deliveries
    // are ignored.
    void abandon();

    AudioRecordingFrameCap budget() const;

private:
    bool writeCapped(std::span<const float> samples);
    [[noreturn]] void fail(std::exception_ptr error);

    mutable std::mutex lock_;
    std::unique_ptr<RecordingSink> sink_;
    std::optional<StreamingResampler> resampler_;
    std::optional<AudioFormat> inputFormat_;
    AudioRecordingFrameCap budget_;
    std::exception_ptr failure_;
};

} // namespace murla
