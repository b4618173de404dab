#include "platform/linux/PulseAudioCapture.hpp"

#include "base/async/Executor.hpp"
#include "support/desktop/DesktopTarget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Collects what the capture thread delivers, and lets the test wait for it.
struct Recording {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<float> samples;
    std::vector<AudioFormat> formats;
    std::atomic<int> deliveries{0};
    // Set once stop() has returned: a delivery after that breaks the capture's promise.
    std::atomic<bool> stopped{false};
    std::atomic<bool> deliveredAfterStop{false};

    AudioCapture::Consumer consumer() {
        return [this](const CapturedAudio& audio) {
            if (stopped.load()) {
                deliveredAfterStop = true;
            }
            {
                std::lock_guard lock(mutex);
                samples.insert(samples.end(), audio.samples,
                               audio.samples + audio.frameCount * audio.format.channelCount);
                formats.push_back(audio.format);
                ++deliveries;
            }
            arrived.notify_all();
        };
    }

    // Waits until `enough` holds for the samples so far. The time limit only keeps a stalled
    // capture from hanging the suite: reaching it fails the test.
    bool waitFor(const std::function<bool(const std::vector<float>&)>& enough) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 30s, [&] { return enough(samples); });
    }

    static double rms(const std::vector<float>& samples) {
        double sum = 0;
        for (const float sample : samples) {
            sum += static_cast<double>(sample) * sample;
        }
        return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
    }
};

TEST(PulseAudioCapture, CapturesTheSpokenPhraseAtSixteenKilohertzMono) {
    test::requireTestDesktop();
    ManualExecutor main;
    PulseAudioCapture capture(main);
    Recording recording;
    capture.start(recording.consumer());
    EXPECT_TRUE(capture.isRunning());
    // Two seconds of the phrase the virtual microphone plays in a loop.
    const bool heard = recording.waitFor([](const std::vector<float>& samples) {
        return samples.size() >= 32000 && Recording::rms(samples) > 0.01;
    });
    capture.stop();
    EXPECT_FALSE(capture.isRunning());
    ASSERT_TRUE(heard) << "no spoken phrase arrived (" << recording.samples.size()
                       << " samples, level " << Recording::rms(recording.samples) << ")";
    for (const auto& format : recording.formats) {
        EXPECT_EQ(format, (AudioFormat{16000, 1}));
    }
    // 20 ms fragments, not the server's default two-second batches.
    EXPECT_GT(recording.deliveries.load(), 20);
}

TEST(PulseAudioCapture, NothingIsDeliveredAfterStopAndItCanStartAgain) {
    test::requireTestDesktop();
    ManualExecutor main;
    PulseAudioCapture capture(main);
    Recording first;
    capture.start(first.consumer());
    EXPECT_THROW(capture.start(first.consumer()), AudioCaptureError);
    ASSERT_TRUE(first.waitFor([](const auto& samples) { return samples.size() >= 1600; }));
    capture.stop();
    first.stopped = true;
    capture.stop(); // harmless

    // While the second capture fills, a late delivery to the first would show.
    Recording second;
    capture.start(second.consumer());
    ASSERT_TRUE(second.waitFor([](const auto& samples) { return samples.size() >= 8000; }));
    capture.stop();
    EXPECT_FALSE(first.deliveredAfterStop.load());
    // The capture stopping itself is not a device change.
    main.runUntilIdle();
}

TEST(PulseAudioCapture, AConsumerThatThrowsStopsTheCaptureWhichReportsIt) {
    test::requireTestDesktop();
    ManualExecutor main;
    PulseAudioCapture capture(main);
    bool changed = false;
    const auto subscription = capture.configurationChanged().connect([&] { changed = true; });
    std::atomic<int> calls{0};
    capture.start([&](const CapturedAudio&) {
        ++calls;
        throw std::runtime_error("the consumer failed");
    });
    // The report travels from the capture thread to the main thread.
    main.runUntil([&] { return changed; });
    EXPECT_EQ(calls.load(), 1) << "deliveries went on after the consumer failed";
    try {
        capture.stop();
        ADD_FAILURE() << "stop() did not hand back the consumer's exception";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the consumer failed");
    }
    EXPECT_FALSE(capture.isRunning());
}

// Runs a command of the sound server's own tools and returns its standard output.
std::string pactl(const std::string& arguments) {
    std::string output;
    if (FILE* pipe = ::popen(("pactl " + arguments + " 2>/dev/null").c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) {
            output += buffer;
        }
        ::pclose(pipe);
    }
    return output;
}

TEST(PulseAudioCapture, AMovedStreamIsReportedAsAConfigurationChange) {
    test::requireTestDesktop();
    ManualExecutor main;
    PulseAudioCapture capture(main);
    int changes = 0;
    const auto subscription = capture.configurationChanged().connect([&] { ++changes; });
    Recording recording;
    capture.start(recording.consumer());

    const std::string module = pactl("load-module module-null-sink sink_name=murla_test_other");
    ASSERT_FALSE(module.empty());
    // Our recording stream is the only client's source output of the test desktop (the virtual
    // microphone's own remap is served by a module).
    std::string index;
    std::istringstream outputs(pactl("list short source-outputs"));
    for (std::string line; std::getline(outputs, line);) {
        if (line.find("protocol-native") != std::string::npos) {
            index = line.substr(0, line.find_first_of(" \t"));
        }
    }
    ASSERT_FALSE(index.empty());
    pactl("move-source-output " + index + " murla_test_other.monitor");
    for (int i = 0; i < 50 && changes == 0; ++i) {
        std::this_thread::sleep_for(20ms);
        main.runUntilIdle();
    }
    capture.stop();
    pactl("unload-module " + module.substr(0, module.find('\n')));
    main.runUntilIdle();
    EXPECT_EQ(changes, 1);
}

// The indexes of the sound server's clients that name themselves as Murla does.
std::vector<std::string> murlaClients() {
    std::vector<std::string> indexes;
    std::istringstream lines(pactl("list clients"));
    std::string line;
    std::string index;
    while (std::getline(lines, line)) {
        if (line.starts_with("Client #")) {
            index = line.substr(std::string_view("Client #").size());
        } else if (line.find("application.name = \"Murla\"") != std::string::npos) {
            indexes.push_back(index);
        }
    }
    return indexes;
}

// The connection to the server outlives a take, so a press only opens a stream on it; one the
// server dropped while nothing recorded is made again at the next take.
TEST(PulseAudioCapture, TheNextTakeReusesTheConnectionOrMakesALostOneAgain) {
    test::requireTestDesktop();
    ManualExecutor main;
    PulseAudioCapture capture(main);
    bool changed = false;
    const auto subscription = capture.configurationChanged().connect([&] { changed = true; });
    const auto take = [&capture] {
        Recording recording;
        capture.start(recording.consumer());
        const bool heard =
            recording.waitFor([](const auto& samples) { return samples.size() >= 1600; });
        capture.stop();
        return heard;
    };
    ASSERT_TRUE(take());
    const std::vector<std::string> first = murlaClients();
    ASSERT_EQ(first.size(), 1U) << "the connection did not stay once the take ended";
    ASSERT_TRUE(take());
    EXPECT_EQ(murlaClients(), first) << "the second take made a connection of its own";

    // pactl has no command for it; the server's own command line has.
    ASSERT_EQ(std::system(("pacmd kill-client " + first.front() + " >/dev/null 2>&1").c_str()), 0);
    for (int poll = 0; poll < 300 && !murlaClients().empty(); ++poll) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_TRUE(murlaClients().empty()) << "the server kept the client it was told to drop";
    ASSERT_TRUE(take()) << "the take after a lost connection recorded nothing";
    const std::vector<std::string> again = murlaClients();
    ASSERT_EQ(again.size(), 1U);
    EXPECT_NE(again, first);
    // The connection's loss while nothing recorded is no device change of a take.
    main.runUntilIdle();
    EXPECT_FALSE(changed);
}

TEST(PulseAudioCapture, NoSoundServerIsAClearErrorAtStart) {
    ManualExecutor main;
    const char* previous = std::getenv("PULSE_SERVER");
    const std::optional<std::string> saved =
        previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/murla-test/native", 1);
    PulseAudioCapture capture(main);
    Recording recording;
    try {
        capture.start(recording.consumer());
        ADD_FAILURE() << "started without a sound server";
    } catch (const AudioCaptureError& error) {
        EXPECT_EQ(error.errorCase(), AudioCaptureError::Case::deviceUnavailable);
        EXPECT_NE(std::string(error.what()).find("No microphone"), std::string::npos)
            << error.what();
    }
    EXPECT_FALSE(capture.isRunning());
    if (saved) {
        ::setenv("PULSE_SERVER", saved->c_str(), 1);
    } else {
        ::unsetenv("PULSE_SERVER");
    }
}

} // namespace
} // namespace murla
