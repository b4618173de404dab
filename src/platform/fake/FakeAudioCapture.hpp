#pragma once

// A microphone the test speaks into: deliver() hands samples to the running consumer on the
// calling thread (a test that wants a capture thread calls it from one).

#include "base/async/BlockingCheck.hpp"
#include "platform/AudioCapture.hpp"

#include <exception>
#include <mutex>
#include <optional>
#include <vector>

namespace murla {

class FakeAudioCapture final : public AudioCapture {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }

    explicit FakeAudioCapture(AudioFormat format = {48000, 1}) : format_(format) {}

    // The next start() throws this instead of starting.
    void failNextStart(AudioCaptureError error);
    void setFormat(AudioFormat format);
    // False when not running, or when the consumer threw (then configurationChanged() is emitted
    // on the calling thread and the next stop() throws the consumer's exception).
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
    std::exception_ptr failure_;
    std::optional<AudioCaptureError> nextStartError_;
    int starts_ = 0;
    Signal<> configurationChanged_;
    BlockingCallCheck blocking_;
};

} // namespace murla
