#pragma once

// The default microphone through the PulseAudio client library (PipeWire desktops serve the same
// protocol). The sound server converts to the format we ask for, 16 kHz mono float, and delivers
// it in 20 ms fragments on the client library's own thread.

#include "platform/AudioCapture.hpp"

#include "base/async/Executor.hpp"

#include <atomic>
#include <chrono>
#include <memory>

namespace murla {

class PulseAudioCapture final : public AudioCapture {
public:
    struct Options {
        double sampleRate = 16000;
        std::chrono::milliseconds fragment{20};
        // How long start() waits for the server and the stream before it gives up.
        std::chrono::milliseconds startTimeout{2000};
    };

    // configurationChanged() is emitted on `main`, which must outlive the capture.
    explicit PulseAudioCapture(MainThread& main);
    PulseAudioCapture(MainThread& main, Options options);
    ~PulseAudioCapture() override;
    PulseAudioCapture(const PulseAudioCapture&) = delete;
    PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

    // Throws AudioCaptureError: deviceUnavailable when no sound server answers or it has no
    // input, startFailed when the stream cannot be set up, alreadyRunning.
    void start(Consumer consumer) override;
    // Must not be called from the consumer (it waits for the capture thread to end).
    void stop() override;
    bool isRunning() const override;
    Signal<>& configurationChanged() override { return configurationChanged_; }

private:
    struct Session;

    // The client's thread and its connection to the server, kept for the takes that follow.
    void connect();
    // A recording stream on the connection, delivering to `consumer`.
    void openStream(Consumer consumer);

    MainThread& main_;
    Options options_;
    std::unique_ptr<Session> session_;
    std::atomic<bool> running_{false};
    Signal<> configurationChanged_;
    // Lets work posted to the main thread see that the capture is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murla
