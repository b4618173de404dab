#pragma once

// What the state object needs of the microphone recorder: its published level, elapsed time and
// recording flag (set on the main thread), the callbacks it raises, and starting and abandoning a
// take. The recorder of this folder implements it; tests use a scripted one.

#include "base/Published.hpp"
#include "base/async/Task.hpp"
#include "core/storage/RecordedAudioFile.hpp"

#include <cstdint>
#include <functional>
#include <string>

namespace murla {

class DictationRecorder {
public:
    virtual ~DictationRecorder() = default;

    // True from the start of a take until it is stopped or discarded.
    Published<bool> isRecording{false};
    // 0 to 1.
    Published<float> audioLevel{0.0F};
    Published<std::int64_t> elapsedSeconds{0};

    // Called on the main thread when a take reaches the hard duration cap.
    std::function<void()> onHardCapReached;
    // Called on the main thread with a message for the user after a failed take was discarded.
    std::function<void(const std::string& message)> onRecoverableFailure;

    // Starts a take, asking for microphone permission when needed.
    virtual Task<void> start() = 0;
    // Ends the running take and hands its file over (the caller owns it from then on).
    virtual Task<RecordedAudioFile> stop() = 0;
    // Deletes the current take's file, if any, and forgets it.
    virtual void discardCurrentFile() = 0;
    // Stops a running take and deletes its file; harmless when idle.
    virtual void stopAndDiscard() = 0;
    // Quitting: stopAndDiscard, then waits until the microphone has stopped and the take's file
    // is gone, both off the main thread, so that nothing of the take is left for the end of the
    // program. Never fails.
    virtual Task<void> stopAndDiscardBeforeQuit() {
        stopAndDiscard();
        co_return;
    }
};

} // namespace murla
