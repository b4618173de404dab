#pragma once

// The microphone recorder: one dictation take at a time, written as a 16 kHz mono 16-bit WAV
// file of at most five minutes, with a live level and the elapsed seconds for the interface.
//
// Main thread only, except the capture consumer (the "tap"), which runs on the capture thread and
// touches nothing but the take's VoiceSessionCounters and RecordingAudioConverter, each under its
// own lock and never both at once; everything else it reports by posting to the main thread,
// where a report whose take is no longer current is dropped. Capture start and stop can wait on
// the sound server, so they run on the blocking executor, one at a time.
//
// A running take is torn down by itself, with one message to `onRecoverableFailure`, when no
// audio arrives within 2 s, when the input device changes, or when the file cannot be written.

#include "app/dictation/DictationRecorder.hpp"
#include "app/dictation/RecordingAudioConverter.hpp"
#include "app/dictation/VoiceSessionCounters.hpp"
#include "base/AppPaths.hpp"
#include "base/Clock.hpp"
#include "base/FileLock.hpp"
#include "base/Logger.hpp"
#include "base/Published.hpp"
#include "base/Uuid.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/storage/RecordedAudioFile.hpp"
#include "platform/AudioCapture.hpp"
#include "platform/MicrophonePermission.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace murla {

class AudioRecorder final : public DictationRecorder {
public:
    static constexpr double kSampleRate = 16000;
    // 300 s at 16 kHz.
    static constexpr std::int64_t kMaximumFrameCount = 4'800'000;
    static constexpr std::chrono::seconds kLivenessTimeout{2};
    static constexpr std::chrono::seconds kStaleRecordingAge{3600};

    struct Dependencies {
        AudioCapture& capture;
        MicrophonePermission& permission;
        MainThread& main;
        // Where capture start and stop and the take's file work run (they can wait on the sound
        // server or the disk).
        Executor& blocking;
        const Clock& clock;
        Logger& logger;
        // recordingsDirectory(paths) in the application.
        std::filesystem::path recordingsDirectory;
        // Opens a take's file; the WAV file by default. Tests put a failing double here.
        std::function<std::unique_ptr<RecordingSink>(const std::filesystem::path&)> openFile =
            openWavRecordingSink;
    };

    // The capture, the permission, both executors, the clock and the logger must outlive the
    // recorder.
    explicit AudioRecorder(Dependencies dependencies);
    ~AudioRecorder() override;
    AudioRecorder(const AudioRecorder&) = delete;
    AudioRecorder& operator=(const AudioRecorder&) = delete;

    // isRecording, audioLevel (of the latest metering block) and elapsedSeconds come with
    // DictationRecorder, as do the two callbacks: onHardCapReached is called once per take, and
    // recording goes on (metering only) until the owner stops the take.

    // The five-minute cap was reached during this take (kept until the next start).
    Published<bool> hardDurationCapHit{false};

    // Starts a take. Throws AudioRecorderError, or the error of creating the file.
    Task<void> start() override;
    // Ends the take and hands its file over. Throws AudioRecorderError: notRecording when idle,
    // missingRecordingFile after discardCurrentFile, recordingWriteFailed (file deleted) when
    // any audio could not be written.
    Task<RecordedAudioFile> stop() override;
    // Ends whatever runs, deletes the take's file and makes a start that waits for its
    // permission answer fail. Never fails.
    void stopAndDiscard() override;
    // Deletes the current take's file and forgets it; the capture keeps running until stop.
    void discardCurrentFile() override;
    // Also waits for a capture start still under way on the blocking executor: it stops its
    // capture again once it is back.
    Task<void> stopAndDiscardBeforeQuit() override;

    // Asks for microphone access every time (no cached answer).
    Task<bool> requestMicrophonePermission();

    // The current take's file, if any.
    std::optional<std::filesystem::path> currentFile() const;
    const std::filesystem::path& recordingsFolder() const {
        return dependencies_.recordingsDirectory;
    }

    // $XDG_CACHE_HOME/app.murla.Murla/voice-recordings, created 0700 when missing (a failure to
    // create it is ignored: the start that needs it reports the error).
    static std::filesystem::path recordingsDirectory(const AppPaths& paths);
    // The purges never enter a symbolic link where the folder should be (they log a lifecycle
    // line and touch nothing it points to), never descend into a subfolder, and remove a link
    // inside the folder as the link itself. A folder that is missing or cannot be read, or an
    // entry that cannot be removed, is skipped silently.
    //
    // Deletes the folder's regular files (hidden ones skipped) born before `now - age`: the birth
    // time where the file system keeps one, else the modification time.
    static void purgeStaleRecordings(const std::filesystem::path& folder, std::chrono::seconds age,
                                     Timestamp now, Logger& logger = SystemLogger::shared());
    // Deletes every file of the folder, hidden ones included, but for the file of a take in
    // progress (of this or another process), which is locked.
    static void purgeAllRecordings(const std::filesystem::path& folder,
                                   Logger& logger = SystemLogger::shared());
    void purgeAllRecordings() {
        purgeAllRecordings(dependencies_.recordingsDirectory, dependencies_.logger);
    }

    // RMS of every sample of every channel, times 5, at most 1; 0 for a buffer without samples.
    static float level(const CapturedAudio& audio);

private:
    struct TapState;
    struct Take {
        std::uint64_t id = 0;
        std::optional<std::filesystem::path> fileURL;
        Timestamp startedAt{};
        std::shared_ptr<TapState> tap;
        // The lock on the file, held while the take lives.
        std::shared_ptr<FileLock> hold;
    };

    AudioCapture::Consumer makeTap(std::shared_ptr<TapState> tap);
    bool isCurrentTake(std::uint64_t takeID) const;
    void scheduleTimers(std::uint64_t takeID);
    void scheduleElapsedTick(std::uint64_t takeID);
    void reachHardDurationCapIfNeeded();
    void failRecoverably(const std::string& message);
    void handleConfigurationChange();
    // Deletes a take's file on the blocking executor.
    void removeLater(const std::filesystem::path& path);
    // Stops the capture on the blocking executor once the stops queued before it are done.
    Task<void> stopCapture();
    Task<void> waitForPendingCaptureStop();
    // Until no capture start is under way.
    Task<void> waitForCaptureStarts();
    void captureStartEnded();

    Dependencies dependencies_;
    std::optional<Take> take_;
    std::optional<Uuid> startRequestID_;
    std::uint64_t nextTakeID_ = 1;
    // Bumped by every stopAndDiscard, so a stop that was under way learns that its take is gone.
    std::uint64_t discardCount_ = 0;
    // A capture stop started by stopAndDiscard (which cannot wait for it); the next start or stop
    // waits for it first.
    TaskHandle<void> pendingCaptureStop_;
    // Capture starts under way on the blocking executor, and who waits for the last to end.
    int capturesStarting_ = 0;
    std::vector<std::function<void()>> captureStartWaiters_;
    Subscription configurationObserver_;
    // Lets work posted to the main thread see that the recorder is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace murla
