#include "platform/linux/PulseAudioCapture.hpp"

#include "base/async/Executor.hpp"
#include "support/desktop/DesktopTarget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Collects what the capture thread delivers.
struct Recording {
    std::mutex mutex;
    std::vector<float> samples;
    std::vector<AudioFormat> formats;
    std::atomic<int> deliveries{0};

    AudioCapture::Consumer consumer() {
        return [this](const CapturedAudio& audio) {
            std::lock_guard lock(mutex);
            samples.insert(samples.end(), audio.samples,
                           audio.samples + audio.frameCount * audio.format.channelCount);
            formats.push_back(audio.format);
            ++deliveries;
        };
    }

    double rms() {
        std::lock_guard lock(mutex);
        double sum = 0;
        for (const float sample : samples) {
            sum += static_cast<double>(sample) * sample;
        }
        return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
    }
};

// The virtual microphone of the test desktop plays a spoken phrase in a loop. Captures retry once:
// the virtual device has been seen to stall on its very first capture.
template <class Body> void withOneRetry(Body body) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (body(attempt == 1)) {
            return;
        }
    }
}

TEST(PulseAudioCapture, CapturesTheSpokenPhraseAtSixteenKilohertzMono) {
    test::requireTestDesktop();
    ManualExecutor main;
    withOneRetry([&](bool last) {
        PulseAudioCapture capture(main);
        Recording recording;
        capture.start(recording.consumer());
        EXPECT_TRUE(capture.isRunning());
        std::this_thread::sleep_for(2s);
        capture.stop();
        EXPECT_FALSE(capture.isRunning());

        const double level = recording.rms();
        std::lock_guard lock(recording.mutex);
        const bool heard = recording.samples.size() > 16000 && level > 0.01;
        if (!heard && !last) {
            return false;
        }
        EXPECT_GT(recording.samples.size(), 16000u) << "less than a second in two";
        EXPECT_GT(level, 0.01) << "the phrase was not heard (silence)";
        for (const auto& format : recording.formats) {
            EXPECT_EQ(format, (AudioFormat{16000, 1}));
        }
        // 20 ms fragments, not the server's default two-second batches.
        EXPECT_GT(recording.deliveries.load(), 20);
        return true;
    });
}

TEST(PulseAudioCapture, NothingIsDeliveredAfterStopAndItCanStartAgain) {
    test::requireTestDesktop();
    ManualExecutor main;
    PulseAudioCapture capture(main);
    Recording first;
    capture.start(first.consumer());
    EXPECT_THROW(capture.start(first.consumer()), AudioCaptureError);
    std::this_thread::sleep_for(300ms);
    capture.stop();
    const int delivered = first.deliveries.load();
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(first.deliveries.load(), delivered);
    capture.stop(); // harmless

    Recording second;
    capture.start(second.consumer());
    std::this_thread::sleep_for(300ms);
    capture.stop();
    EXPECT_GT(second.deliveries.load(), 0);
    // The capture stopping itself is not a device change.
    main.runUntilIdle();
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
