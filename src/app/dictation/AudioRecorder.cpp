#include "app/dictation/AudioRecorder.hpp"

#include "app/dictation/AudioRecorderError.hpp"
#include "base/FileLock.hpp"
#include "base/FileSystem.hpp"
#include "base/async/Completion.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/audio/AudioResampling.hpp"
#include "core/storage/VoiceActivityAssessment.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace murla {

namespace {

using Case = AudioRecorderError::Case;

constexpr std::string_view kNoAudioMessage =
    "No audio arrived from the selected microphone. Check the input and try again.";
constexpr std::string_view kConfigurationChangedMessage =
    "Audio input changed while recording. Try again with the current microphone.";

// Levels and buffer counts are taken per block of about 85 ms of input (4096 frames at 48 kHz),
// whatever size the capture delivers, so "two voiced buffers" means the same on every backend.
std::size_t meteringBlockFrames(double sampleRate) {
    return static_cast<std::size_t>(std::max(1.0, std::round(sampleRate * 4096.0 / 48000.0)));
}

float levelOfSquares(double sumOfSquares, std::size_t sampleCount) {
    if (sampleCount == 0) {
        return 0;
    }
    const double rms = std::sqrt(sumOfSquares / static_cast<double>(sampleCount));
    return static_cast<float>(std::min(rms * 5.0, 1.0));
}

// Names the error for the failure log line without any path or audio in it.
std::pair<std::string, long> domainAndCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::system_error& failure) {
        return {failure.code().category().name(), failure.code().value()};
    } catch (const AudioRecorderError& failure) {
        return {"murla.recorder", static_cast<long>(failure.errorCase())};
    } catch (const AudioResamplingError& failure) {
        return {"murla.audio.resampling", static_cast<long>(failure.errorCase())};
    } catch (...) {
        return {"unknown", 0};
    }
}

void logFailure(Logger& logger, std::string_view stage, const std::exception_ptr& error) {
    const auto [domain, code] = domainAndCode(error);
    logger.error(LogCategory::lifecycle, "Murla recorder failure stage=" + std::string(stage) +
                                             " domain=" + domain + " code=" + std::to_string(code));
}

void removeRecordingQuietly(const std::filesystem::path& path) {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// A descriptor closed when it goes.
class OwnedFd {
public:
    explicit OwnedFd(int fd) : fd_(fd) {}
    ~OwnedFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OwnedFd(const OwnedFd&) = delete;
    OwnedFd& operator=(const OwnedFd&) = delete;
    OwnedFd& operator=(OwnedFd&&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// The recordings folder, opened without following a link in its place: the purges work inside
// what they opened, so a link swapped in meanwhile is never entered either. Nothing (and a
// lifecycle line) when a link stands where the folder should be; nothing, silently, when the
// folder is missing or cannot be read.
std::optional<OwnedFd> openRecordingsFolder(const std::filesystem::path& folder, Logger& logger) {
    OwnedFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() >= 0) {
        return fd;
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) == 0 && S_ISLNK(info.st_mode)) {
        logger.error(LogCategory::lifecycle,
                     "recordings clean-up skipped: the voice-recordings folder is a symbolic "
                     "link, and nothing it points to is touched");
    }
    return std::nullopt;
}

// The names directly inside an opened folder, "." and ".." left out.
std::vector<std::string> namesIn(int folderFd) {
    std::vector<std::string> names;
    const int listing = ::dup(folderFd);
    if (listing < 0) {
        return names;
    }
    DIR* dir = ::fdopendir(listing);
    if (dir == nullptr) {
        ::close(listing);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            names.emplace_back(name);
        }
    }
    ::closedir(dir);
    return names;
}

// Removes an entry of the folder unless it is no recording of ours or a take in progress holds it
// (another copy of the program on the same folders may be recording into it). A regular file is
// a recording; a link is removed as the link it is, never followed; a subfolder or anything else
// is left alone.
void removeUnlessHeld(int folderFd, const std::string& name) {
    struct stat info {};
    if (::fstatat(folderFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return;
    }
    if (S_ISREG(info.st_mode)) {
        const OwnedFd file(
            ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        if (file.get() < 0) {
            return;
        }
        int locked = -1;
        while ((locked = ::flock(file.get(), LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
        }
        if (locked != 0) {
            return; // held by a take in progress, or it cannot be told: left alone
        }
        // Still the file that was locked, not one put in its place since.
        struct stat now {};
        if (::fstatat(folderFd, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
            now.st_ino == info.st_ino && now.st_dev == info.st_dev) {
            ::unlinkat(folderFd, name.c_str(), 0);
        }
    } else if (S_ISLNK(info.st_mode)) {
        ::unlinkat(folderFd, name.c_str(), 0);
    }
}

// The capture stop of a discarded take. It holds no recorder, so it may outlive one.
Task<void> stopCaptureAfter(AudioCapture& capture, Executor& blocking, TaskHandle<void> previous) {
    if (previous.valid()) {
        co_await previous;
    }
    co_await runBlocking(blocking, [&capture] { capture.stop(); });
}

// A new take's file in `folder`, after the stale recordings there are purged.
struct OpenedTake {
    std::filesystem::path fileURL;
    std::unique_ptr<RecordingSink> sink;
    std::optional<FileLock> hold;
};

OpenedTake openTakeFile(
    const std::filesystem::path& folder, Timestamp now,
    const std::function<std::unique_ptr<RecordingSink>(const std::filesystem::path&)>& openFile,
    Logger& logger) {
    AudioRecorder::purgeStaleRecordings(folder, AudioRecorder::kStaleRecordingAge, now, logger);
    try {
        RealFileSystem::shared().createDirectories(folder, 0700);
    } catch (const std::exception&) { // creating the file below reports it
    }
    OpenedTake opened;
    opened.fileURL = folder / ("murla_recording_" + Uuid::random().string() + ".wav");
    // Locked from just after its creation to the end of the take, so that the launch clean-up of
    // another copy of the program leaves it alone. (The file is created exclusively by its
    // writer; a file made by anyone else is no take.)
    try {
        opened.sink = openFile(opened.fileURL);
        opened.hold = FileLock::tryLockExisting(opened.fileURL);
    } catch (...) {
        removeRecordingQuietly(opened.fileURL);
        throw;
    }
    return opened;
}

// How a capture that would not start is told to the user.
AudioRecorderError::Case recorderCaseFor(const AudioCaptureError& failure) {
    switch (failure.errorCase()) {
    case AudioCaptureError::Case::alreadyRunning:
        return AudioRecorderError::Case::alreadyRecording;
    case AudioCaptureError::Case::deviceUnavailable:
        return AudioRecorderError::Case::microphoneUnavailable;
    case AudioCaptureError::Case::startFailed:
        return AudioRecorderError::Case::microphoneStartFailed;
    }
    return AudioRecorderError::Case::microphoneStartFailed;
}

} // namespace

// What the tap works on. The counters and the converter are shared with the main thread (each
// under its own lock); the metering block belongs to the capture thread alone.
struct AudioRecorder::TapState {
    TapState(std::uint64_t takeID, std::unique_ptr<RecordingSink> sink)
        : takeID(takeID), converter(std::move(sink), kMaximumFrameCount) {}

    const std::uint64_t takeID;
    VoiceSessionCounters counters;
    RecordingAudioConverter converter;

    AudioFormat blockFormat;
    std::size_t blockLength = 0;
    std::size_t blockFrames = 0;
    double blockSquares = 0;

    // Calls `completed(level)` for every metering block this delivery completes.
    template <class F> void meter(const CapturedAudio& audio, F&& completed) {
        if (audio.samples == nullptr || audio.format.channelCount == 0) {
            return;
        }
        if (!(audio.format == blockFormat)) {
            blockFormat = audio.format;
            blockLength = meteringBlockFrames(audio.format.sampleRate);
            blockFrames = 0;
            blockSquares = 0;
        }
        const std::size_t channels = audio.format.channelCount;
        for (std::size_t frame = 0; frame < audio.frameCount; ++frame) {
            for (std::size_t channel = 0; channel < channels; ++channel) {
                const double sample = audio.samples[frame * channels + channel];
                blockSquares += sample * sample;
            }
            if (++blockFrames == blockLength) {
                completed(levelOfSquares(blockSquares, blockFrames * channels));
                blockFrames = 0;
                blockSquares = 0;
            }
        }
    }
};

AudioRecorder::AudioRecorder(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
    configurationObserver_ = dependencies_.capture.configurationChanged().connect(
        [this] { handleConfigurationChange(); });
}

AudioRecorder::~AudioRecorder() {
    *alive_ = false;
    if (take_) {
        // Quitting with a take still running: it is thrown away like any discarded take. The
        // tap holds its own state and reports to a recorder that is gone are dropped, so the
        // capture may stop after this object.
        take_->tap->converter.abandon();
        if (take_->fileURL) {
            removeLater(*take_->fileURL);
        }
        spawn(dependencies_.main,
              stopCaptureAfter(dependencies_.capture, dependencies_.blocking, pendingCaptureStop_));
    }
}

float AudioRecorder::level(const CapturedAudio& audio) {
    if (audio.samples == nullptr || audio.frameCount == 0 || audio.format.channelCount == 0) {
        return 0;
    }
    const std::size_t count = audio.frameCount * audio.format.channelCount;
    double squares = 0;
    for (std::size_t index = 0; index < count; ++index) {
        squares += static_cast<double>(audio.samples[index]) * audio.samples[index];
    }
    return levelOfSquares(squares, count);
}

std::filesystem::path AudioRecorder::recordingsDirectory(const AppPaths& paths) {
    const std::filesystem::path folder = paths.applicationCacheDir() / "voice-recordings";
    try {
        RealFileSystem::shared().createDirectories(folder, 0700);
    } catch (const std::exception&) { // the start that needs it reports the error
    }
    return folder;
}

void AudioRecorder::purgeStaleRecordings(const std::filesystem::path& folder,
                                         std::chrono::seconds age, Timestamp now, Logger& logger) {
    const std::optional<OwnedFd> opened = openRecordingsFolder(folder, logger);
    if (!opened) {
        return;
    }
    const Timestamp limit = now - age;
    for (const std::string& name : namesIn(opened->get())) {
        if (name.starts_with('.')) {
            continue;
        }
        struct statx info {};
        if (::statx(opened->get(), name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME | STATX_MTIME,
                    &info) != 0) {
            continue;
        }
        // Many Linux file systems keep no birth time; the modification time is the next best
        // answer (a take's file is written only while it records).
        const statx_timestamp& stamp =
            (info.stx_mask & STATX_BTIME) ? info.stx_btime : info.stx_mtime;
        const Timestamp born = Timestamp(std::chrono::seconds(stamp.tv_sec)) +
                               std::chrono::duration_cast<Timestamp::duration>(
                                   std::chrono::nanoseconds(stamp.tv_nsec));
        if (born < limit) {
            removeUnlessHeld(opened->get(), name);
        }
    }
}

void AudioRecorder::purgeAllRecordings(const std::filesystem::path& folder, Logger& logger) {
    const std::optional<OwnedFd> opened = openRecordingsFolder(folder, logger);
    if (!opened) {
        return;
    }
    for (const std::string& name : namesIn(opened->get())) {
        removeUnlessHeld(opened->get(), name);
    }
}

void AudioRecorder::removeLater(const std::filesystem::path& path) {
    // Unlinking a long take can wait on the disk.
    dependencies_.blocking.post([path] { removeRecordingQuietly(path); });
}

Task<bool> AudioRecorder::requestMicrophonePermission() {
    co_return co_await dependencies_.permission.request();
}

std::optional<std::filesystem::path> AudioRecorder::currentFile() const {
    return take_ ? take_->fileURL : std::nullopt;
}

bool AudioRecorder::isCurrentTake(std::uint64_t takeID) const {
    return take_ && take_->id == takeID && take_->fileURL.has_value();
}

AudioCapture::Consumer AudioRecorder::makeTap(std::shared_ptr<TapState> tap) {
    MainThread* main = &dependencies_.main;
    Logger* logger = &dependencies_.logger;
    std::weak_ptr<bool> alive = alive_;
    AudioRecorder* self = this;
    return [tap, main, logger, alive, self](const CapturedAudio& audio) {
        const std::uint64_t takeID = tap->takeID;
        tap->meter(audio, [&](float level) {
            tap->counters.observe(level, VoiceSessionLimits::silenceThreshold);
            main->post([alive, self, takeID, level] {
                if (alive.lock() && self->isCurrentTake(takeID)) {
                    self->audioLevel.set(level);
                }
            });
        });
        bool capped = false;
        try {
            capped = tap->converter.consume(audio);
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            if (tap->counters.markWriteFailed()) {
                return; // this take's failure was reported already
            }
            logFailure(*logger, "convert_or_write", error);
            main->post([alive, self, takeID] {
                if (alive.lock() && self->isCurrentTake(takeID)) {
                    self->failRecoverably(
                        AudioRecorderError(Case::recordingWriteFailed).userMessage());
                }
            });
            return;
        }
        if (capped) {
            main->post([alive, self, takeID] {
                if (alive.lock() && self->isCurrentTake(takeID)) {
                    self->reachHardDurationCapIfNeeded();
                }
            });
        }
    };
}

Task<void> AudioRecorder::waitForPendingCaptureStop() {
    while (pendingCaptureStop_.valid() && !pendingCaptureStop_.isDone()) {
        const TaskHandle<void> pending = pendingCaptureStop_;
        co_await pending;
    }
}

Task<void> AudioRecorder::stopCapture() {
    co_await waitForPendingCaptureStop();
    AudioCapture& capture = dependencies_.capture;
    co_await runBlocking(dependencies_.blocking, [&capture] { capture.stop(); });
}

Task<void> AudioRecorder::start() {
    if (isRecording.value() || take_ || startRequestID_) {
        throw AudioRecorderError(Case::alreadyRecording);
    }
    const Uuid request = Uuid::random();
    startRequestID_ = request;
    // Whatever the outcome, this start no longer waits once it ends.
    struct ClearRequest {
        AudioRecorder* self;
        Uuid request;
        ~ClearRequest() {
            if (self->startRequestID_ == request) {
                self->startRequestID_.reset();
            }
        }
    } clearRequest{this, request};

    const bool granted = co_await dependencies_.permission.request();
    if (!granted) {
        throw AudioRecorderError(Case::microphonePermissionDenied);
    }
    co_await waitForPendingCaptureStop();
    if (startRequestID_ != request || isRecording.value() || take_) {
        throw AudioRecorderError(Case::alreadyRecording);
    }

    // The folder walk, the clean-up, the new file's creation and lock, and the capture's start
    // wait on the disk and the sound server: one trip to the pool does all of them.
    const std::filesystem::path folder = dependencies_.recordingsDirectory;
    const Timestamp now = dependencies_.clock.now();
    const auto& openFile = dependencies_.openFile;
    Logger& logger = dependencies_.logger;
    const std::uint64_t takeID = nextTakeID_++;
    struct Begun {
        std::filesystem::path fileURL;
        std::optional<FileLock> hold;
        std::shared_ptr<TapState> tap;
        // The capture's failure; the file was made and is deleted.
        std::exception_ptr captureError;
    };
    std::optional<Begun> begun;
    {
        // A quit waits for this step: once it is back, the checks below stop a discarded
        // take's capture again.
        struct Starting {
            AudioRecorder* self;
            explicit Starting(AudioRecorder* recorder) : self(recorder) {
                ++self->capturesStarting_;
            }
            ~Starting() { self->captureStartEnded(); }
            Starting(const Starting&) = delete;
            Starting& operator=(const Starting&) = delete;
        } starting{this};
        AudioCapture& capture = dependencies_.capture;
        auto openAndStart = [&] {
            OpenedTake opened = openTakeFile(folder, now, openFile, logger);
            Begun result{opened.fileURL, std::move(opened.hold),
                         std::make_shared<TapState>(takeID, std::move(opened.sink)), nullptr};
            try {
                capture.start(makeTap(result.tap));
            } catch (const AudioCaptureError& failure) {
                result.captureError =
                    std::make_exception_ptr(AudioRecorderError(recorderCaseFor(failure)));
            } catch (...) {
                result.captureError = std::current_exception();
            }
            return result;
        };
        begun = co_await runBlocking(dependencies_.blocking, openAndStart);
    }
    const std::filesystem::path fileURL = begun->fileURL;
    const std::shared_ptr<TapState> tap = begun->tap;
    std::optional<FileLock> hold = std::move(begun->hold);
    if (begun->captureError) {
        tap->converter.abandon();
        removeLater(fileURL);
        std::rethrow_exception(begun->captureError);
    }

    // A stopAndDiscard (or a cancellation) while the file was made or the capture started: this
    // take never begins.
    if (startRequestID_ != request || isRecording.value() || take_ || isCancelled()) {
        const bool cancelled = isCancelled();
        AudioCapture& capture = dependencies_.capture;
        pendingCaptureStop_ =
            spawn(dependencies_.main,
                  stopCaptureAfter(capture, dependencies_.blocking, pendingCaptureStop_));
        tap->converter.abandon();
        removeLater(fileURL);
        if (cancelled) {
            throw CancellationError();
        }
        throw AudioRecorderError(Case::alreadyRecording);
    }

    take_ = Take{takeID, fileURL, now, tap,
                 hold ? std::make_shared<FileLock>(std::move(*hold)) : nullptr};
    isRecording.set(true);
    elapsedSeconds.set(0);
    hardDurationCapHit.set(false);
    scheduleTimers(takeID);
}

void AudioRecorder::scheduleTimers(std::uint64_t takeID) {
    std::weak_ptr<bool> alive = alive_;
    dependencies_.main.postAfter(kLivenessTimeout, [this, alive, takeID] {
        if (!alive.lock() || !take_ || take_->id != takeID || !isRecording.value()) {
            return;
        }
        if (take_->tap->counters.snapshot().totalBufferCount == 0) {
            failRecoverably(std::string(kNoAudioMessage));
        }
    });
    dependencies_.main.postAfter(std::chrono::seconds(VoiceSessionLimits::hardDurationCapSeconds),
                                 [this, alive, takeID] {
                                     if (alive.lock() && take_ && take_->id == takeID) {
                                         reachHardDurationCapIfNeeded();
                                     }
                                 });
    scheduleElapsedTick(takeID);
}

void AudioRecorder::scheduleElapsedTick(std::uint64_t takeID) {
    std::weak_ptr<bool> alive = alive_;
    dependencies_.main.postAfter(std::chrono::seconds(1), [this, alive, takeID] {
        if (!alive.lock() || !take_ || take_->id != takeID) {
            return;
        }
        const auto since = dependencies_.clock.now() - take_->startedAt;
        elapsedSeconds.set(std::chrono::duration_cast<std::chrono::seconds>(since).count());
        scheduleElapsedTick(takeID);
    });
}

void AudioRecorder::reachHardDurationCapIfNeeded() {
    if (!isRecording.value() || hardDurationCapHit.value()) {
        return;
    }
    hardDurationCapHit.set(true);
    if (onHardCapReached) {
        onHardCapReached();
    }
}

void AudioRecorder::failRecoverably(const std::string& message) {
    stopAndDiscard();
    if (onRecoverableFailure) {
        onRecoverableFailure(message);
    }
}

void AudioRecorder::handleConfigurationChange() {
    if (isRecording.value() && take_) {
        failRecoverably(std::string(kConfigurationChangedMessage));
    }
}

void AudioRecorder::discardCurrentFile() {
    if (!take_ || !take_->fileURL) {
        return;
    }
    take_->tap->converter.abandon();
    removeLater(*take_->fileURL);
    take_->fileURL.reset();
}

void AudioRecorder::captureStartEnded() {
    if (--capturesStarting_ > 0) {
        return;
    }
    // Each waiter only posts its resumption: the start goes on first, up to its next wait.
    for (auto& waiter : std::exchange(captureStartWaiters_, {})) {
        waiter();
    }
}

Task<void> AudioRecorder::waitForCaptureStarts() {
    auto start = [this](std::function<void(bool)> resume) {
        captureStartWaiters_.push_back([resume = std::move(resume)] { resume(true); });
    };
    while (capturesStarting_ > 0) {
        co_await awaitCompletion<bool>(start);
    }
}

Task<void> AudioRecorder::stopAndDiscardBeforeQuit() {
    const std::optional<std::filesystem::path> file = take_ ? take_->fileURL : std::nullopt;
    stopAndDiscard();
    co_await waitForCaptureStarts();
    co_await waitForPendingCaptureStop();
    if (file) {
        co_await runBlocking(dependencies_.blocking, [&file] { removeRecordingQuietly(*file); });
    }
}

void AudioRecorder::stopAndDiscard() {
    startRequestID_.reset();
    ++discardCount_;
    if (take_) {
        Take take = std::move(*take_);
        take_.reset();
        take.tap->converter.abandon();
        pendingCaptureStop_ = spawn(
            dependencies_.main,
            stopCaptureAfter(dependencies_.capture, dependencies_.blocking, pendingCaptureStop_));
        if (take.fileURL) {
            removeLater(*take.fileURL);
        }
    }
    isRecording.set(false);
    audioLevel.set(0);
    elapsedSeconds.set(0);
    hardDurationCapHit.set(false);
}

Task<RecordedAudioFile> AudioRecorder::stop() {
    if (!take_) {
        throw AudioRecorderError(Case::notRecording);
    }
    Take take = std::move(*take_);
    take_.reset();
    const std::uint64_t discards = discardCount_;

    if (!take.fileURL) {
        co_await stopCapture();
        take.tap->converter.abandon();
        if (discards == discardCount_) {
            isRecording.set(false);
            audioLevel.set(0);
            elapsedSeconds.set(0);
        }
        throw AudioRecorderError(Case::missingRecordingFile);
    }

    // The capture stops before the flush: a delivery still running finishes under the
    // converter's lock first, and none comes after.
    co_await stopCapture();
    const std::shared_ptr<TapState> tap = take.tap;
    Logger& logger = dependencies_.logger;
    const bool writeFailed = co_await runBlocking(dependencies_.blocking, [&tap, &logger] {
        bool failed = false;
        const auto report = [&](std::exception_ptr error) {
            failed = true;
            if (!tap->counters.markWriteFailed()) {
                logFailure(logger, "finalize", error);
            }
        };
        try {
            tap->converter.flush();
        } catch (...) {
            report(std::current_exception());
        }
        // An unfinished header would make the file unreadable, so a failed close is a failed
        // take too.
        try {
            tap->converter.close();
        } catch (...) {
            report(std::current_exception());
        }
        return failed;
    });
    const std::filesystem::path fileURL = *take.fileURL;

    if (discards != discardCount_) {
        // The take was thrown away while it stopped.
        removeLater(fileURL);
        throw AudioRecorderError(Case::notRecording);
    }

    const std::int64_t frames = tap->converter.budget().writtenFrameCount;
    isRecording.set(false);
    audioLevel.set(0);

    const Timestamp endedAt = dependencies_.clock.now();
    const Timestamp startedAt = take.startedAt;
    const double seconds = std::max(static_cast<double>(frames) / kSampleRate, 0.0);
    const auto cap = static_cast<double>(VoiceSessionLimits::hardDurationCapSeconds);
    const auto wholeSeconds = static_cast<std::int64_t>(std::clamp(std::ceil(seconds), 1.0, cap));

    const VoiceSessionCounters::Snapshot levels = tap->counters.snapshot();
    elapsedSeconds.set(0);

    const VoiceActivityAssessment assessment =
        VoiceActivityAssessment::assess(std::min(seconds, cap), levels.peak, levels.average,
                                        levels.voicedBufferCount, levels.totalBufferCount);

    const std::optional<std::uint64_t> size = RealFileSystem::shared().fileSize(fileURL);
    if (!size) {
        // Removed behind our back while it recorded: the audio went with it.
        logFailure(dependencies_.logger, "file_vanished",
                   std::make_exception_ptr(AudioRecorderError(Case::recordingWriteFailed)));
    }
    if (!size || *size == 0 || levels.writeFailed || writeFailed) {
        removeLater(fileURL);
        hardDurationCapHit.set(false);
        throw AudioRecorderError(Case::recordingWriteFailed);
    }

    RecordedAudioFile recording;
    recording.path = fileURL;
    recording.durationSeconds = wholeSeconds;
    recording.byteSize = static_cast<std::int64_t>(*size);
    VoiceSessionMetadata& metadata = recording.metadata;
    metadata.sessionID = Uuid::random();
    metadata.startedAt = startedAt;
    metadata.endedAt = endedAt;
    metadata.durationSeconds = wholeSeconds;
    metadata.preciseDurationSeconds = std::min(seconds, cap);
    metadata.peakLevel = levels.peak;
    metadata.averageLevel = levels.average;
    metadata.hadAudio = assessment.kind == VoiceAudioActivityKind::usable;
    metadata.audioActivity = assessment;
    metadata.hitDurationCap = std::ceil(seconds) >= cap || hardDurationCapHit.value();
    metadata.hardDurationCapSeconds = VoiceSessionLimits::hardDurationCapSeconds;
    metadata.status = VoiceSessionStatus::recorded;
    co_return recording;
}

} // namespace murla
