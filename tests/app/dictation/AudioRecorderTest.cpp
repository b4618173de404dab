// The recorder against a scripted microphone, on virtual time: the test delivers audio on its own
// thread and runs the main thread's work when it chooses.

#include "app/dictation/AudioRecorder.hpp"
#include "app/dictation/AudioRecorderError.hpp"
#include "base/async/Sleep.hpp"
#include "platform/fake/FakeAudioCapture.hpp"
#include "platform/fake/FakeMicrophonePermission.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <memory>
#include <system_error>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBlock16k = 1365; // one metering block at 16 kHz

// A take's file that can be told to fail.
struct SinkScript {
    // Compared with writes: 2 lets two writes through and fails the third, 0 fails the first.
    std::atomic<int> writesBeforeFailure{-1}; // -1: never
    std::atomic<bool> failClose{false};
    std::atomic<int> writes{0};
    std::atomic<bool> failOpen{false}; // the file is created, then opening fails
};

// Wraps the real WAV sink, so takes leave a true file on disk while the script can make a single
// step fail. The script is shared with the fixture, which changes it after the recorder has opened
// the file.
class ScriptedSink final : public RecordingSink {
public:
    ScriptedSink(std::unique_ptr<RecordingSink> inner, std::shared_ptr<SinkScript> script)
        : inner_(std::move(inner)), script_(std::move(script)) {}
    void write(std::span<const float> samples) override {
        const int limit = script_->writesBeforeFailure.load();
        if (limit >= 0 && script_->writes.load() >= limit) {
            throw std::system_error(ENOSPC, std::generic_category(), "disk full");
        }
        ++script_->writes;
        inner_->write(samples);
    }
    void close() override {
        // The real file is closed before the scripted failure, so the failing case still leaves a
        // finished file that the recorder has to delete.
        inner_->close();
        if (script_->failClose) {
            throw std::system_error(EIO, std::generic_category(), "close failed");
        }
    }

private:
    std::unique_ptr<RecordingSink> inner_;
    std::shared_ptr<SinkScript> script_;
};

// Answers after a second of virtual time, so a test can act while the start waits.
class SlowPermission final : public MicrophonePermission {
public:
    Task<bool> request() override {
        co_await sleepFor(1s);
        co_return true;
    }
};

struct WavInfo {
    // libsndfile wants the format field set to zero before a file is opened for reading, which the
    // empty braces take care of.
    SF_INFO info{};
    bool opened = false;
};

WavInfo readWavInfo(const std::filesystem::path& path) {
    WavInfo result;
    if (SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &result.info)) {
        result.opened = true;
        sf_close(sound);
    }
    return result;
}

// The error code overload gives an empty walk when the folder does not exist, so an empty result
// does not prove that the folder is there. Hidden files and subfolders are listed too.
std::vector<std::filesystem::path> filesIn(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        files.push_back(entry.path());
    }
    return files;
}

// Lets one comparison check both the kind and the text of a failure: a recorder error gives its
// user message, another standard exception gets the prefix "other: ", and a body that returns
// normally gives "no error".
std::string messageOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const AudioRecorderError& error) {
        return error.userMessage();
    } catch (const std::exception& error) {
        return std::string("other: ") + error.what();
    }
    return "no error";
}

class AudioRecorderTest : public ::testing::Test {
public:
    AudioRecorderTest() { makeRecorder(permission); }

    ~AudioRecorderTest() override {
        // The recorder goes first, and the work it left on the executors then runs while the
        // clock, capture and folder still exist.
        recorder.reset();
        settle();
    }

    // `blocking` stands for the blocking executor; by default the main thread's executor does.
    void makeRecorder(MicrophonePermission& answering, Executor* blocking = nullptr) {
        AudioRecorder::Dependencies dependencies{
            capture, answering, main, blocking ? *blocking : main, clock, logger, folder(), {}};
        // Holds its own share of the script. The real sink is opened before failOpen is looked at,
        // so the file exists by the time the error is raised.
        dependencies.openFile = [script = sinkScript](const std::filesystem::path& path) {
            auto sink = std::make_unique<ScriptedSink>(openWavRecordingSink(path), script);
            if (script->failOpen) {
                throw std::system_error(EACCES, std::generic_category(), "cannot open");
            }
            return sink;
        };
        recorder = std::make_unique<AudioRecorder>(std::move(dependencies));
        recorder->onHardCapReached = [this] { ++capCalls; };
        recorder->onRecoverableFailure = [this](const std::string& message) {
            failures.push_back(message);
        };
    }

    std::filesystem::path folder() const { return dir.path() / "voice-recordings"; }

    void settle() {
        // Each pass runs both executors, since work on one can post to the other, and the loop
        // ends when a pass finds nothing on either. A test that must see the state in between runs
        // one executor by hand.
        while (main.runUntilIdle() + blocking.runUntilIdle() > 0) {
        }
    }

    // Runs a task to its end and hands back its value or throws its error, which messageOf then
    // reads. No virtual time passes here, so a task that sleeps, such as a start under
    // SlowPermission, has to be spawned and advanced by the test.
    template <class T> T run(Task<T> task) {
        auto handle = spawn(main, std::move(task));
        settle();
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }

    void startRecording() { run(recorder->start()); }
    RecordedAudioFile stopRecording() { return run(recorder->stop()); }

    // `frames` frames at `amplitude` on every channel, delivered `chunk` frames at a time.
    void feed(std::size_t frames, float amplitude, std::size_t chunk) {
        const std::size_t channels = capture_format.channelCount;
        std::vector<float> samples;
        for (std::size_t done = 0; done < frames; done += chunk) {
            const std::size_t count = std::min(chunk, frames - done);
            samples.assign(count * channels, amplitude);
            capture.deliver(samples);
        }
        // Deliveries post levels and cap notices to the main thread, so these are applied before
        // feed returns. Virtual time does not move: a second of audio takes no time on the clock.
        main.runUntilIdle();
    }

    // feed sizes its buffers by capture_format, so it must change together with the fake
    // microphone's format, and before a take starts.
    void useFormat(AudioFormat format) {
        capture_format = format;
        capture.setFormat(format);
    }

    test::TempDir dir;
    // Starts at the real time, because files on disk are stamped with the real time and the purge
    // of stale recordings measures their age against this clock.
    ManualClock clock{Timestamp(std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::system_clock::now().time_since_epoch()))};
    ManualExecutor main{&clock};
    ManualExecutor blocking;
    AudioFormat capture_format{16000, 1};
    FakeAudioCapture capture{capture_format};
    FakeMicrophonePermission permission;
    CapturingLogger logger;
    std::shared_ptr<SinkScript> sinkScript = std::make_shared<SinkScript>();
    std::unique_ptr<AudioRecorder> recorder;
    int capCalls = 0;
    std::vector<std::string> failures;
};

TEST_F(AudioRecorderTest, AShortTakeIsKeptAsASixteenKilohertzMonoFileAndJudgedTooShort) {
    startRecording();
    EXPECT_TRUE(recorder->isRecording.value());
    ASSERT_TRUE(recorder->currentFile());
    const auto name = recorder->currentFile()->filename().string();
    EXPECT_TRUE(name.starts_with("murla_recording_") && name.ends_with(".wav")) << name;
    // 16 characters of prefix, 36 of UUID and 4 of extension. Parsing the middle part and writing
    // it out again shows that it was already upper case.
    EXPECT_EQ(name.size(), std::string("murla_recording_").size() + 36 + 4);
    EXPECT_EQ(name.substr(16, 36), Uuid::parse(name.substr(16, 36))->string()) << "upper case";

    feed(4800, 0.1f, 160); // 0.3 s
    EXPECT_FLOAT_EQ(recorder->audioLevel.value(), 0.5f);
    // Feeding audio does not move the clock, so the test does. The 300 ms between start and end
    // come from the clock, the precise 0.3 s from 4800 frames at 16 kHz, and the whole-second
    // figure is rounded up to 1.
    clock.advance(300ms);
    const RecordedAudioFile take = stopRecording();

    EXPECT_FALSE(recorder->isRecording.value());
    EXPECT_EQ(recorder->audioLevel.value(), 0.0f);
    EXPECT_EQ(take.durationSeconds, 1);
    EXPECT_EQ(take.metadata.durationSeconds, 1);
    EXPECT_DOUBLE_EQ(take.metadata.preciseDurationSeconds, 0.3);
    EXPECT_EQ(take.metadata.audioActivity.kind, VoiceAudioActivityKind::tooShort);
    EXPECT_FALSE(take.metadata.hadAudio);
    EXPECT_FALSE(take.metadata.hitDurationCap);
    EXPECT_EQ(take.metadata.status, VoiceSessionStatus::recorded);
    EXPECT_EQ(take.metadata.endedAt - take.metadata.startedAt, 300ms);
    EXPECT_EQ(take.byteSize, static_cast<std::int64_t>(std::filesystem::file_size(take.path)));

    const WavInfo wav = readWavInfo(take.path);
    ASSERT_TRUE(wav.opened);
    EXPECT_EQ(wav.info.samplerate, 16000);
    EXPECT_EQ(wav.info.channels, 1);
    EXPECT_EQ(wav.info.frames, 4800);
    EXPECT_EQ(wav.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    struct stat info {};
    ASSERT_EQ(::stat(take.path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// Two loud blocks out of 24 are enough for a usable take, one alone is taken for noise, and
// hadAudio is true for the usable kind alone.
TEST_F(AudioRecorderTest, TakesAreJudgedByTheirMeteringBlocks) {
    struct Case {
        const char* name;
        std::vector<int> loudBlocks;
        VoiceAudioActivityKind kind;
    };
    const Case cases[] = {
        {"all quiet", {}, VoiceAudioActivityKind::silence},
        {"one loud block", {7}, VoiceAudioActivityKind::transientNoise},
        {"two loud blocks", {3, 11}, VoiceAudioActivityKind::usable},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        startRecording();
        // 24 blocks of about 85 ms: 2 s, delivered in 20 ms pieces that straddle the blocks.
        std::vector<float> samples;
        for (int block = 0; block < 24; ++block) {
            const bool loud =
                std::find(c.loudBlocks.begin(), c.loudBlocks.end(), block) != c.loudBlocks.end();
            samples.insert(samples.end(), kBlock16k, loud ? 0.2f : 0.0005f);
        }
        for (std::size_t offset = 0; offset < samples.size(); offset += 320) {
            const auto end = std::min(samples.size(), offset + 320);
            capture.deliver(std::vector<float>(samples.begin() + static_cast<long>(offset),
                                               samples.begin() + static_cast<long>(end)));
        }
        main.runUntilIdle();
        const RecordedAudioFile take = stopRecording();
        EXPECT_EQ(take.metadata.audioActivity.kind, c.kind);
        // 24 blocks of 1365 make 32760 samples, sent as 103 pieces. The count is 24, so the
        // recorder gathers whole blocks itself instead of metering each delivery.
        EXPECT_EQ(take.metadata.audioActivity.totalBufferCount, 24);
        EXPECT_EQ(take.metadata.audioActivity.voicedBufferCount,
                  static_cast<std::int64_t>(c.loudBlocks.size()));
        EXPECT_EQ(take.metadata.hadAudio, c.kind == VoiceAudioActivityKind::usable);
        EXPECT_EQ(take.durationSeconds, 3); // 2.05 s rounded up
        std::filesystem::remove(take.path);
    }
}

TEST_F(AudioRecorderTest, WritingStopsAtExactlyFiveMinutesWhateverTheFormatAndChunking) {
    struct Case {
        AudioFormat format;
        std::size_t chunk;
    };
    // Neither chunk divides the cap: 4,800,000 frames leave 440 over after pieces of 1237, and
    // 14,400,000 leave 2880 after pieces of 4999. The piece that crosses five minutes has to be
    // cut in the middle.
    for (const Case c : {Case{{16000, 1}, 1237}, Case{{48000, 2}, 4999}}) {
        SCOPED_TRACE(c.format.sampleRate);
        useFormat(c.format);
        capCalls = 0;
        startRecording();
        const auto frames = static_cast<std::size_t>(c.format.sampleRate * 301);
        feed(frames, 0.1f, c.chunk);
        // The clock has not moved yet: the amount of audio alone has reached the cap.
        EXPECT_EQ(capCalls, 1);
        EXPECT_TRUE(recorder->hardDurationCapHit.value());
        EXPECT_TRUE(recorder->isRecording.value()) << "the owner stops the take";
        main.advanceBy(301s); // the five-minute timer adds no second call
        EXPECT_EQ(capCalls, 1);
        // Elapsed seconds follow the timer and run on to 301, while the take's duration below
        // comes from the audio written and stays at 300.
        EXPECT_EQ(recorder->elapsedSeconds.value(), 301);

        const RecordedAudioFile take = stopRecording();
        // 300 s times 16000, for the 48 kHz stereo input as well, since what is written is 16 kHz
        // mono.
        EXPECT_EQ(readWavInfo(take.path).info.frames, 4'800'000);
        EXPECT_EQ(take.durationSeconds, 300);
        EXPECT_DOUBLE_EQ(take.metadata.preciseDurationSeconds, 300.0);
        EXPECT_TRUE(take.metadata.hitDurationCap);
        EXPECT_EQ(take.metadata.hardDurationCapSeconds, 300);
        EXPECT_TRUE(recorder->hardDurationCapHit.value()) << "kept until the next start";
        std::filesystem::remove(take.path);
    }
    startRecording();
    EXPECT_FALSE(recorder->hardDurationCapHit.value());
}

// Two blocks are about 0.17 s of audio, so the written length is nowhere near the cap and the
// timer has to reach it: no call at 299 s, one at 300 s.
TEST_F(AudioRecorderTest, TheFiveMinuteTimerReachesTheCapForATakeThatWroteLess) {
    startRecording();
    feed(kBlock16k * 2, 0.1f, 320);
    main.advanceBy(299s);
    EXPECT_EQ(capCalls, 0);
    EXPECT_EQ(recorder->elapsedSeconds.value(), 299);
    main.advanceBy(1s);
    EXPECT_EQ(capCalls, 1);
    const RecordedAudioFile take = stopRecording();
    EXPECT_TRUE(take.metadata.hitDurationCap);
    EXPECT_EQ(recorder->elapsedSeconds.value(), 0);
}

TEST_F(AudioRecorderTest, RunningTakesAreTornDownWithOneMessage) {
    struct Case {
        const char* name;
        std::function<void(AudioRecorderTest&)> fault;
        std::string message;
    };
    const Case cases[] = {
        {"no audio within two seconds", [](AudioRecorderTest& t) { t.main.advanceBy(2s); },
         "No audio arrived from the selected microphone. Check the input and try again."},
        {"input device changed",
         [](AudioRecorderTest& t) {
             t.feed(kBlock16k, 0.1f, 320);
             t.capture.configurationChanged().emit();
         },
         "Audio input changed while recording. Try again with the current microphone."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        failures.clear();
        startRecording();
        const auto file = *recorder->currentFile();
        c.fault(*this);
        main.runUntilIdle();
        EXPECT_EQ(failures, std::vector<std::string>{c.message});
        EXPECT_FALSE(recorder->isRecording.value());
        EXPECT_FALSE(capture.isRunning());
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(recorder->elapsedSeconds.value(), 0);
    }
    // Audio that keeps arriving keeps the take alive past two seconds.
    failures.clear();
    startRecording();
    feed(kBlock16k, 0.1f, 320);
    // No audio is fed during these three seconds. The block delivered before them was enough, so
    // the two-second limit concerns the first audio and not a later gap.
    main.advanceBy(3s);
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(recorder->isRecording.value());
}

TEST_F(AudioRecorderTest, AWriteFailureIsLoggedOnceAndEndsTheTake) {
    startRecording();
    const auto file = *recorder->currentFile();
    // The count of writes starts at zero here, so two go through and the next one fails with
    // ENOSPC.
    sinkScript->writesBeforeFailure = 2;
    // Four deliveries before the main thread runs: the later failures are the same take's.
    for (int delivery = 0; delivery < 4; ++delivery) {
        capture.deliver(std::vector<float>(320, 0.1f));
    }
    // Read before the main thread runs: the line is written during the delivery, while the message
    // and the teardown wait for the main thread.
    const auto lines = logger.entries();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].line, "Murla recorder failure stage=convert_or_write domain=generic code=" +
                                 std::to_string(ENOSPC));
    EXPECT_EQ(lines[0].level, LogLevel::error);

    main.runUntilIdle();
    EXPECT_EQ(failures, std::vector<std::string>{
                            "Recording stopped because audio could not be written safely."});
    EXPECT_FALSE(recorder->isRecording.value());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(messageOf([&] { stopRecording(); }), "Recording has not started.");
}

TEST_F(AudioRecorderTest, AFailureWhileFinishingTheFileDeletesItAtStop) {
    struct Case {
        const char* name;
        AudioFormat format;
        bool failClose;
    };
    // At 48 kHz the flush writes what the rate converter held back; at 16 kHz only closing is left.
    for (const Case c : {Case{"flush", {48000, 1}, false}, Case{"close", {16000, 1}, true}}) {
        SCOPED_TRACE(c.name);
        useFormat(c.format);
        // The script is shared by both passes, so the limit left by the flush case would make the
        // close case fail while still recording.
        sinkScript->writes = 0;
        sinkScript->writesBeforeFailure = -1;
        sinkScript->failClose = false;
        startRecording();
        const auto file = *recorder->currentFile();
        feed(static_cast<std::size_t>(c.format.sampleRate), 0.1f, 960);
        if (c.failClose) {
            sinkScript->failClose = true;
        } else {
            // Armed after the feed, at the number of writes already made: the next write, the one
            // that flushes the converter at stop, is the first to fail.
            sinkScript->writesBeforeFailure = sinkScript->writes.load();
        }
        const std::size_t linesBefore = logger.entries().size();
        EXPECT_EQ(messageOf([&] { stopRecording(); }),
                  "Recording stopped because audio could not be written safely.");
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_FALSE(recorder->isRecording.value());
        EXPECT_FALSE(recorder->hardDurationCapHit.value());
        const auto lines = logger.entries();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_TRUE(lines.back().line.starts_with("Murla recorder failure stage=finalize "))
            << lines.back().line;
    }
}

TEST_F(AudioRecorderTest, StartRefusesASecondTakeAndStopNeedsOne) {
    EXPECT_EQ(messageOf([&] { stopRecording(); }), "Recording has not started.");
    startRecording();
    const auto file = *recorder->currentFile();
    EXPECT_EQ(messageOf([&] { startRecording(); }), "Recording is already active.");
    EXPECT_EQ(recorder->currentFile(), file);
    EXPECT_TRUE(capture.isRunning());
    EXPECT_EQ(capture.startCount(), 1);
}

TEST_F(AudioRecorderTest, DiscardingDuringThePermissionPromptCancelsTheWaitingStart) {
    SlowPermission slow;
    makeRecorder(slow);
    auto first = spawn(main, recorder->start());
    // Takes the start as far as the permission wait. It already counts as active there, so a
    // second start is refused although nothing is being recorded yet.
    main.runUntilIdle();
    EXPECT_EQ(messageOf([&] { startRecording(); }), "Recording is already active.");
    recorder->stopAndDiscard();
    // The permission arrives now, after the discard. The start must notice that it no longer holds
    // its place and give up with an error before opening the microphone.
    main.advanceBy(1s);
    ASSERT_TRUE(first.isDone());
    EXPECT_EQ(messageOf([&] { first.result(); }), "Recording is already active.");
    EXPECT_EQ(capture.startCount(), 0);
    EXPECT_TRUE(filesIn(folder()).empty());
    EXPECT_FALSE(recorder->isRecording.value());
    // Nothing is left waiting: the next start runs.
    auto next = spawn(main, recorder->start());
    main.advanceBy(1s);
    EXPECT_NO_THROW(next.result());
    EXPECT_TRUE(recorder->isRecording.value());
}

TEST_F(AudioRecorderTest, AFailedStartLeavesNoFileBehind) {
    struct Case {
        const char* name;
        std::function<void(AudioRecorderTest&)> arrange;
        std::string message;
    };
    const Case cases[] = {
        {"permission refused", [](AudioRecorderTest& t) { t.permission.queueAnswer(false); },
         "Microphone permission is required for dictation."},
        {"no microphone",
         [](AudioRecorderTest& t) {
             t.capture.failNextStart(AudioCaptureError::deviceUnavailable("no server"));
         },
         "No microphone is available."},
        {"stream failed",
         [](AudioRecorderTest& t) {
             t.capture.failNextStart(AudioCaptureError::startFailed("refused"));
         },
         "The microphone could not be started."},
        {"file cannot be opened", [](AudioRecorderTest& t) { t.sinkScript->failOpen = true; },
         "other: cannot open: Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The refused permission and the capture failures are used up by one start; failOpen stays
        // set and is put back by hand below.
        c.arrange(*this);
        EXPECT_EQ(messageOf([&] { startRecording(); }), c.message);
        sinkScript->failOpen = false;
        EXPECT_FALSE(recorder->isRecording.value());
        EXPECT_FALSE(capture.isRunning());
        EXPECT_TRUE(filesIn(folder()).empty());
    }
}

// What the program does when it quits mid-take: nothing of the unfinished recording stays on disk.
TEST_F(AudioRecorderTest, StopAndDiscardMidTakeDeletesThePartialFileAndReleasesTheMicrophone) {
    startRecording();
    feed(kBlock16k, 0.1f, 320);
    const auto file = *recorder->currentFile();
    // Without this the checks below would also pass for a take that never had a file.
    ASSERT_TRUE(std::filesystem::exists(file));

    recorder->stopAndDiscard();
    main.runUntilIdle();

    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(filesIn(folder()).empty());
    EXPECT_FALSE(recorder->isRecording.value());
    EXPECT_FALSE(capture.isRunning());
    EXPECT_EQ(recorder->elapsedSeconds.value(), 0);
}

// Unlinking a long take can wait on the disk, so a thrown-away take's file is deleted on the
// blocking executor and the main thread goes on at once.
TEST_F(AudioRecorderTest, AThrownAwayTakesFileIsDeletedOffTheMainThread) {
    // The fixture's recorder was built with one executor for both roles, so it is finished off
    // before one with a separate blocking executor takes its place.
    recorder.reset();
    settle();
    makeRecorder(permission, &blocking);
    const struct {
        const char* name;
        std::function<void(AudioRecorder&)> discard;
    } cases[] = {
        {"discarded file", [](AudioRecorder& r) { r.discardCurrentFile(); }},
        {"discarded take", [](AudioRecorder& r) { r.stopAndDiscard(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startRecording();
        feed(kBlock16k, 0.1f, 320);
        const auto file = *recorder->currentFile();
        c.discard(*recorder);
        // Main alone runs, so the deletion has been handed to the blocking executor but not
        // carried out; settle then does it.
        main.runUntilIdle();
        EXPECT_TRUE(std::filesystem::exists(file)) << "deleted on the main thread";
        settle();
        EXPECT_FALSE(std::filesystem::exists(file));
        // discardCurrentFile deletes the file and leaves the take running. The stop throws for the
        // missing file but ends the take, so that the next pass can start.
        if (recorder->isRecording.value()) {
            EXPECT_THROW(stopRecording(), AudioRecorderError);
        }
    }
}

// Quitting mid-take: the wait ends only once the microphone is stopped and the take's file is
// gone, both done on the blocking executor (a stop on the main thread ends the process here).
TEST_F(AudioRecorderTest, AQuitMidTakeWaitsForTheMicrophoneAndTheFileOffTheMainThread) {
    recorder.reset();
    settle();
    capture.failBlockingCallsOn(&main);
    makeRecorder(permission, &blocking);
    startRecording();
    feed(kBlock16k, 0.1f, 320);
    const auto file = *recorder->currentFile();

    auto quit = spawn(main, recorder->stopAndDiscardBeforeQuit());
    main.runUntilIdle();
    EXPECT_FALSE(quit.isDone());
    EXPECT_TRUE(capture.isRunning());
    // Stops when the quit is done or when neither executor has work left, so a quit that hangs
    // ends in the failed assertion below and not in an endless loop.
    while (!quit.isDone() && main.runUntilIdle() + blocking.runUntilIdle() > 0) {
    }
    ASSERT_TRUE(quit.isDone());
    EXPECT_NO_THROW(quit.result());
    EXPECT_FALSE(capture.isRunning());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(recorder->isRecording.value());
}

// A quit that comes while the microphone is still being started waits for that start to come
// back and stop the microphone again.
TEST_F(AudioRecorderTest, AQuitDuringTheMicrophonesStartWaitsForItToStopAgain) {
    recorder.reset();
    settle();
    capture.failBlockingCallsOn(&main);
    makeRecorder(permission, &blocking);
    auto start = spawn(main, recorder->start());
    // The permission, then the file and the capture start sent together to the blocking executor.
    main.runUntilIdle();
    ASSERT_FALSE(start.isDone());
    ASSERT_EQ(capture.startCount(), 0);

    // The capture start is queued but has not run, so there is no running microphone to stop at
    // this moment. The quit has to take the pending start into account and wait for it.
    auto quit = spawn(main, recorder->stopAndDiscardBeforeQuit());
    main.runUntilIdle();
    EXPECT_FALSE(quit.isDone());
    blocking.runUntilIdle(); // the microphone starts
    EXPECT_EQ(capture.startCount(), 1);
    while (!quit.isDone() && main.runUntilIdle() + blocking.runUntilIdle() > 0) {
    }
    ASSERT_TRUE(quit.isDone());
    EXPECT_FALSE(capture.isRunning());
    // The quit can be done before the start has reported back, so the rest is run before looking
    // at it. The start ends like the one cancelled during the permission prompt, with the
    // already-active message.
    settle();
    EXPECT_TRUE(start.isDone());
    EXPECT_EQ(messageOf([&] { start.result(); }), "Recording is already active.");
    EXPECT_TRUE(filesIn(folder()).empty());
}

TEST_F(AudioRecorderTest, ALateLevelDoesNotOutliveItsTake) {
    startRecording();
    capture.deliver(std::vector<float>(kBlock16k, 0.1f)); // its level is posted, not yet applied
    // Discarded before the main thread ran, so the posted level of 0.5 arrives when its take is
    // over and must be ignored.
    recorder->stopAndDiscard();
    main.runUntilIdle();
    EXPECT_EQ(recorder->audioLevel.value(), 0.0f);
}

TEST_F(AudioRecorderTest, StopAfterTheFileWasDiscardedReportsTheMissingFile) {
    startRecording();
    feed(kBlock16k, 0.1f, 320);
    const auto file = *recorder->currentFile();
    recorder->discardCurrentFile();
    main.runUntilIdle();
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(recorder->isRecording.value());
    // Deleting the file does not end the take; the stop does, and it releases the microphone even
    // though it reports an error.
    EXPECT_EQ(messageOf([&] { stopRecording(); }), "Recording file was not created.");
    EXPECT_FALSE(recorder->isRecording.value());
    EXPECT_FALSE(capture.isRunning());
}

TEST_F(AudioRecorderTest, StaleRecordingsGoAtTheNextStartAndEverythingAtLaunch) {
    std::filesystem::create_directories(folder());
    // A file aged 3599 s is kept and one aged 3601 s is not, which puts the limit at one hour. The
    // purge runs as part of the start.
    for (const auto& [age, kept] : {std::pair{3599s, true}, std::pair{3601s, false}}) {
        SCOPED_TRACE(age.count());
        test::writeFileForTest(folder() / "murla_recording_OLD.wav", "RIFF");
        // The purge at start leaves this hidden file at both ages, whereas purgeAllRecordings at
        // the end takes it too and keeps the empty folder.
        test::writeFileForTest(folder() / ".hidden", "x");
        clock.advance(age);
        startRecording();
        EXPECT_EQ(std::filesystem::exists(folder() / "murla_recording_OLD.wav"), kept);
        EXPECT_TRUE(std::filesystem::exists(folder() / ".hidden"));
        recorder->stopAndDiscard();
        main.runUntilIdle();
    }
    test::writeFileForTest(folder() / "murla_recording_NEW.wav", "RIFF");
    recorder->purgeAllRecordings();
    EXPECT_TRUE(filesIn(folder()).empty());
    EXPECT_TRUE(std::filesystem::exists(folder()));
}

// Another copy of the program started on the same folders cleans them at launch while this one
// records: the take in progress is locked and stays, everything else goes.
TEST_F(AudioRecorderTest, AnotherCopysLaunchCleanUpLeavesTheTakeInProgress) {
    std::filesystem::create_directories(folder());
    test::writeFileForTest(folder() / "murla_recording_LEFTOVER.wav", "RIFF");
    startRecording();
    feed(16000, 0.1f, 160);
    const auto file = *recorder->currentFile();

    // The static form is given the folder and knows nothing of this recorder, as another process
    // would not, so what spares the file is the lock on it.
    AudioRecorder::purgeAllRecordings(folder());
    EXPECT_EQ(filesIn(folder()), std::vector<std::filesystem::path>{file});

    feed(16000, 0.1f, 160);
    clock.advance(2s);
    const RecordedAudioFile take = stopRecording();
    EXPECT_EQ(take.path, file);
    EXPECT_EQ(take.durationSeconds, 2);
    EXPECT_TRUE(readWavInfo(take.path).opened);
    // Once stopped the file is no longer held.
    AudioRecorder::purgeAllRecordings(folder());
    EXPECT_TRUE(filesIn(folder()).empty());
}

// A link where the recordings folder should be is never entered: neither purge touches what it
// points to, and each says so on the lifecycle log. Inside the folder itself a link goes as the
// link it is, and a subfolder is no recording of ours.
TEST_F(AudioRecorderTest, ThePurgesNeverFollowALink) {
    const std::filesystem::path elsewhere = dir.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere / "inner");
    // One name looks like a recording, one is hidden, one is plain and one is nested, so a purge
    // that followed the link would be caught even if it picked files by name.
    const std::vector<std::string> theirs = {"murla_recording_X.wav", ".hidden", "notes.txt",
                                             "inner/deep.txt"};
    for (const std::string& name : theirs) {
        test::writeFileForTest(elsewhere / name, "theirs");
    }
    const auto untouched = [&] {
        return std::ranges::all_of(theirs, [&](const std::string& name) {
            return test::readFileForTest(elsewhere / name) == "theirs";
        });
    };
    const auto skipLines = [&] {
        return std::ranges::count_if(logger.entries(), [](const CapturingLogger::Entry& entry) {
            return entry.category == LogCategory::lifecycle &&
                   entry.line.find("symbolic link") != std::string::npos;
        });
    };
    std::filesystem::remove_all(folder());
    std::filesystem::create_directory_symlink(elsewhere, folder());

    AudioRecorder::purgeAllRecordings(folder(), logger);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(skipLines(), 1);
    recorder->purgeAllRecordings();
    // An age limit of one second and a time a day ahead make these files stale, so age cannot be
    // what spared them. Each of the three purges adds one skip line.
    AudioRecorder::purgeStaleRecordings(folder(), 1s, clock.now() + 24h, logger);
    EXPECT_TRUE(untouched());
    EXPECT_EQ(skipLines(), 3);

    // remove takes away the link itself and not the folder it points to.
    std::filesystem::remove(folder());
    std::filesystem::create_directories(folder() / "sub");
    test::writeFileForTest(folder() / "murla_recording_LEFT.wav", "RIFF");
    test::writeFileForTest(folder() / "sub" / "kept.txt", "sub");
    // Two links, one named like a recording and one to a folder: both go, their targets stay, and
    // no further skip line is logged.
    std::filesystem::create_symlink(elsewhere / "notes.txt", folder() / "murla_recording_L.wav");
    std::filesystem::create_directory_symlink(elsewhere, folder() / "linked");
    AudioRecorder::purgeAllRecordings(folder(), logger);
    EXPECT_EQ(filesIn(folder()), std::vector<std::filesystem::path>{folder() / "sub"});
    EXPECT_EQ(test::readFileForTest(folder() / "sub" / "kept.txt"), "sub");
    EXPECT_TRUE(untouched());
    EXPECT_EQ(skipLines(), 3);
}

// A take whose file was removed behind the recorder's back (by hand, or by a program that does
// not know the lock) ends as a failed write, said on the lifecycle log, never as a silent stop.
TEST_F(AudioRecorderTest, ATakeWhoseFileVanishedIsAFailedWriteWithALifecycleLine) {
    startRecording();
    feed(16000, 0.1f, 160);
    // On a POSIX system an unlinked file can still be written through its open descriptor, so the
    // second feed does not end the take and the loss is reported at stop.
    std::filesystem::remove(*recorder->currentFile());
    feed(16000, 0.1f, 160);
    clock.advance(2s);

    EXPECT_EQ(messageOf([&] { stopRecording(); }),
              "Recording stopped because audio could not be written safely.");
    EXPECT_FALSE(recorder->isRecording.value());
    const auto entries = logger.entries();
    EXPECT_TRUE(std::ranges::any_of(entries, [](const CapturingLogger::Entry& entry) {
        return entry.category == LogCategory::lifecycle &&
               entry.line.find("stage=file_vanished") != std::string::npos;
    })) << "no lifecycle line";
    EXPECT_TRUE(filesIn(folder()).empty());
}

TEST_F(AudioRecorderTest, RecordingsFolderIsPrivateUnderTheCache) {
    const AppPaths paths = AppPaths::underRoot(dir.path() / "root");
    // Creates the folder as well as naming it, which the stat below relies on.
    const auto recordings = AudioRecorder::recordingsDirectory(paths);
    EXPECT_EQ(recordings, paths.cacheHome / "app.murla.Murla" / "voice-recordings");
    struct stat info {};
    ASSERT_EQ(::stat(recordings.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST(AudioRecorderLevel, IsTheRmsOfEverySampleTimesFiveAtMostOne) {
    const std::vector<float> stereo = {0.1f, -0.1f, 0.1f, -0.1f};
    const std::vector<float> loud = {0.5f, -0.5f};
    const std::vector<float> mixed = {0.0f, 0.2f};
    // Two frames of two channels, four samples. Their plain mean is zero, but the RMS is 0.1 and
    // five times that is 0.5. Loud gives 0.5 times 5, which is 2.5 and is held at 1. Mixed gives
    // the root of 0.04 / 2, about 0.141, and times 5 that is about 0.707.
    EXPECT_FLOAT_EQ(AudioRecorder::level({stereo.data(), 2, {48000, 2}}), 0.5f);
    EXPECT_FLOAT_EQ(AudioRecorder::level({loud.data(), 2, {16000, 1}}), 1.0f);
    EXPECT_FLOAT_EQ(AudioRecorder::level({mixed.data(), 2, {16000, 1}}),
                    static_cast<float>(std::sqrt(0.02) * 5));
    // A null buffer, zero frames and zero channels each give level 0; with the last two there are
    // no samples to take a mean over.
    EXPECT_EQ(AudioRecorder::level({nullptr, 10, {16000, 1}}), 0.0f);
    EXPECT_EQ(AudioRecorder::level({loud.data(), 0, {16000, 1}}), 0.0f);
    EXPECT_EQ(AudioRecorder::level({loud.data(), 2, {16000, 0}}), 0.0f);
}

} // namespace
} // namespace murla
