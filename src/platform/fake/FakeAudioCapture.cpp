/*
 * Hands samples to a consumer under mutex_ and keeps what the consumer throws until stop()
 * rethrows it. start() installs the consumer, deliver() calls it and stop() removes it. After a
 * failure the consumer stays installed, so isRunning() is true and start() refuses until stop()
 * has run.
 */
#include "platform/fake/FakeAudioCapture.hpp"

#include <utility>

namespace murla {

void FakeAudioCapture::failNextStart(AudioCaptureError error) {
    std::lock_guard lock(mutex_);
    nextStartError_ = std::move(error);
}

void FakeAudioCapture::setFormat(AudioFormat format) {
    std::lock_guard lock(mutex_);
    format_ = format;
}

bool FakeAudioCapture::deliver(const std::vector<float>& interleavedSamples) {
    {
        // Held across the call, so stop() waits for a delivery in progress, as the real stream
        // does.
        std::lock_guard lock(mutex_);
        if (!consumer_ || failure_ || format_.channelCount == 0) {
            return false;
        }
        try {
            // The count is in frames, not samples: 960 samples on 2 channels make 480.
            consumer_(CapturedAudio{interleavedSamples.data(),
                                    interleavedSamples.size() / format_.channelCount, format_});
            return true;
        } catch (...) {
            // As the real capture does: deliveries end, stop() throws what the consumer threw.
            failure_ = std::current_exception();
        }
    }
    // Emitted after the lock is released, so a handler can call stop(), which takes the same
    // non-recursive mutex.
    configurationChanged_.emit();
    return false;
}

int FakeAudioCapture::startCount() const {
    std::lock_guard lock(mutex_);
    return starts_;
}

void FakeAudioCapture::start(Consumer consumer) {
    blocking_.check("FakeAudioCapture::start");
    std::lock_guard lock(mutex_);
    ++starts_;
    if (nextStartError_) {
        auto error = std::move(*nextStartError_);
        // Cleared before the throw, so just one start fails.
        nextStartError_.reset();
        throw error;
    }
    if (consumer_) {
        throw AudioCaptureError::alreadyRunning();
    }
    consumer_ = std::move(consumer);
}

void FakeAudioCapture::stop() {
    blocking_.check("FakeAudioCapture::stop");
    std::exception_ptr failure;
    {
        std::lock_guard lock(mutex_);
        consumer_ = nullptr;
        // Taken out so that a second stop() does not throw again.
        failure = std::exchange(failure_, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool FakeAudioCapture::isRunning() const {
    std::lock_guard lock(mutex_);
    return static_cast<bool>(consumer_);
}

} // namespace murla
