#pragma once

// A microphone the test speaks into: deliver() hands samples to the running consumer on the
// calling thread (a test that wants a capture thread calls it from one).

#include "platform/AudioCapture.hpp"

#include <mutex>
#include <optional>
#include <vector>

namespace murla {

class FakeAudioCapture final : public AudioCapture {
public:
    explicit FakeAudioCapture(AudioFormat format = {48000, 1}) : format_(format) {}

    // The next start() throws this instead of starting.
    void failNextStart(AudioCaptureError error);
    void setFormat(AudioFormat format);
    // False when not running.
    bool deliver(const std::vector<float>& interleavedSamples);
    int startCount() const;

    void start(Consumer consumer) override;
    void stop() override;
    bool isRunning() const override;
    Signal<>& configurationChanged() override { return configurationChanged_; }

private:
    mutable std::mutex mutex_;
    AudioFormat format_;
    Consumer consumer_;
    std::optional<AudioCaptureError> nextStartError_;
    int starts_ = 0;
    Signal<> configurationChanged_;
};

} // namespace murla
