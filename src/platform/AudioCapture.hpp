#pragma once

// The default microphone, as a stream of float samples.
//
// Threads: start() and stop() can block (see each); isRunning() and configurationChanged() never
// do. A consumer that throws never ends the process: the capture stops delivering at once, keeps
// the exception, reports configurationChanged(), and the next stop() throws it.

#include "base/Signal.hpp"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace murla {

struct AudioFormat {
    double sampleRate = 0;
    std::uint32_t channelCount = 0;

    bool operator==(const AudioFormat&) const = default;
};

// One delivery of captured audio: `frameCount` frames of interleaved 32-bit float samples.
struct CapturedAudio {
    const float* samples = nullptr;
    std::size_t frameCount = 0;
    AudioFormat format;
};

class AudioCaptureError : public std::exception {
public:
    enum class Case {
        alreadyRunning,
        deviceUnavailable, // no sound server or no input device
        startFailed,
    };

    static AudioCaptureError alreadyRunning() { return AudioCaptureError(Case::alreadyRunning); }
    static AudioCaptureError deviceUnavailable(std::string detail) {
        return AudioCaptureError(Case::deviceUnavailable, std::move(detail));
    }
    static AudioCaptureError startFailed(std::string detail) {
        return AudioCaptureError(Case::startFailed, std::move(detail));
    }

    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    explicit AudioCaptureError(Case errorCase, std::string detail = {});

    Case case_;
    std::string message_;
};

class AudioCapture {
public:
    // Runs on the capture thread, never on the main thread; the samples are valid only during
    // the call.
    using Consumer = std::function<void(const CapturedAudio&)>;

    virtual ~AudioCapture() = default;

    // Starts capturing from the default input; returns once the stream runs. Blocks while the
    // sound server answers, up to 2 s. Throws AudioCaptureError.
    virtual void start(Consumer consumer) = 0;
    // Stops capturing; no delivery runs after it returns. Harmless when not running. Blocks until
    // a delivery in progress has returned and the sound server has let the stream go (well under
    // a second); never call it from the consumer. Throws what the consumer threw, if it did, once
    // the capture has stopped.
    virtual void stop() = 0;
    // Never blocks. Stays true after a consumer fault until stop().
    virtual bool isRunning() const = 0;
    // The input device or its format changed under a running capture, or the consumer failed;
    // emitted on the main thread.
    virtual Signal<>& configurationChanged() = 0;
};

} // namespace murla
