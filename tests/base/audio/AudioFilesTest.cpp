/*
 * Covers the conversion of sound to 16 kHz mono and the WAV file that a recording goes into. A 440
 * Hz sine is the usual input, and loudness as RMS is the usual measure, because resampling moves
 * single samples but should keep the level. Files are read back through libsndfile, so a reader
 * independent of the writer judges header and samples. The last test kills a recording process to
 * show that the file is readable without a close.
 */
#include "base/audio/AudioResampling.hpp"
#include "base/audio/WavRecordingFile.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <numbers>
#include <system_error>
#include <vector>

namespace murla {
namespace {

// Samples are interleaved: channel c of frame f sits at f * channels + c. Each channel carries the
// same value, so averaging them gives back the mono tone at full level.
std::vector<float> sine(double rate, double seconds, std::size_t channels, double amplitude = 0.5) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames * channels);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const auto value = static_cast<float>(
            amplitude * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(frame) / rate));
        for (std::size_t channel = 0; channel < channels; ++channel) {
            samples[frame * channels + channel] = value;
        }
    }
    return samples;
}

// A sine of amplitude 0.5 gives about 0.354. An empty input gives 0 instead of a division by zero.
double rms(const std::vector<float>& samples) {
    double sum = 0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

struct ReadBack {
    // Zeroed because sf_open expects the format field to be 0 when a file is opened for reading.
    SF_INFO info{};
    std::vector<short> samples;
};

// If the file can't be opened, this records a failure and returns no samples, so a caller must
// assert the frame count before it indexes into them.
ReadBack readWav(const std::filesystem::path& path) {
    ReadBack result;
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &result.info);
    if (!sound) {
        ADD_FAILURE() << "libsndfile cannot open the file: " << sf_strerror(nullptr);
        return result;
    }
    result.samples.resize(static_cast<std::size_t>(result.info.frames * result.info.channels));
    // Counts in frames, not samples, which is why the buffer above holds frames times channels.
    sf_readf_short(sound, result.samples.data(), result.info.frames);
    sf_close(sound);
    return result;
}

TEST(AudioResampling, FrameCountsAreExactForEveryCommonRate) {
    struct Case {
        double rate;
        std::size_t channels;
        double seconds;
        std::size_t expectedFrames;
    };
    // The expected count is seconds times 16000: 0.5 s at 44100 Hz is 22050 frames in and 8000
    // out. The last two rows cover equal rates and going up from 8000 Hz.
    const Case cases[] = {
        {48000, 2, 1.0, 16000}, {44100, 2, 1.0, 16000}, {44100, 1, 0.5, 8000},
        {22050, 1, 2.0, 32000}, {16000, 1, 1.0, 16000}, {8000, 1, 1.0, 16000},
    };
    for (const auto& c : cases) {
        const auto input = sine(c.rate, c.seconds, c.channels);
        const auto output = toMonoAtRate(input, c.channels, c.rate, 16000);
        EXPECT_EQ(output.size(), c.expectedFrames) << c.rate << " Hz, " << c.channels << " ch";
        // The tone survives: same loudness within a few percent.
        EXPECT_NEAR(rms(output), rms(sine(16000, c.seconds, 1)), 0.02) << c.rate << " Hz";
    }
}

TEST(AudioResampling, DownmixAveragesChannelsAndRefusesNonsense) {
    // Two whole frames and one sample left over: (1.0 + 0.0) / 2 = 0.5, (0.5 - 0.5) / 2 = 0, and
    // the lone 0.25 is dropped.
    const std::vector<float> stereo = {1.0f, 0.0f, 0.5f, -0.5f, 0.25f};
    EXPECT_EQ(downmixToMono(stereo, 2), (std::vector<float>{0.5f, 0.0f}));

    const std::vector<float> one = {0.1f};
    EXPECT_THROW(downmixToMono(one, 0), AudioResamplingError);
    for (const double bad : {0.0, -1.0, std::nan(""), static_cast<double>(INFINITY)}) {
        try {
            resampleMono(one, bad, 16000);
            ADD_FAILURE() << "rate " << bad << " accepted";
        } catch (const AudioResamplingError& error) {
            EXPECT_EQ(error.errorCase(), AudioResamplingError::Case::invalidFormat);
        }
    }
    // No samples at valid rates is not an error, just an empty result.
    EXPECT_TRUE(resampleMono({}, 48000, 16000).empty());
}

TEST(WavRecordingFile, WritesSixteenKilohertzMonoPcmPrivately) {
    test::TempDir dir;
    const auto path = dir / "take.wav";
    auto file = WavRecordingFile::create(path);
    const auto tone = sine(16000, 1.0, 1);
    file.write(tone);
    // Out-of-range samples clip instead of wrapping round to the other sign.
    const std::vector<float> loud = {2.0f, -2.0f};
    file.write(loud);
    EXPECT_EQ(file.frameCount(), 16002);
    file.close();
    // A second close must neither throw nor spoil the file, which is read back next.
    file.close();

    const auto back = readWav(path);
    EXPECT_EQ(back.info.samplerate, 16000);
    EXPECT_EQ(back.info.channels, 1);
    EXPECT_EQ(back.info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_EQ(back.info.frames, 16002);
    EXPECT_EQ(back.samples[16000], 32767);
    // The negative end may be -32767 or -32768, according to how the writer scales, so both pass.
    EXPECT_LE(back.samples[16001], -32767);

    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(WavRecordingFile, NeverReplacesOrFollowsWhatIsAlreadyThere) {
    test::TempDir dir;
    const auto existing = dir / "existing.wav";
    test::writeFileForTest(existing, "keep me");
    EXPECT_THROW(WavRecordingFile::create(existing), std::system_error);
    // The exception alone would not show that the old content survived; opening could have emptied
    // the file first.
    EXPECT_EQ(test::readFileForTest(existing), "keep me");

    const auto target = dir / "elsewhere.wav";
    const auto link = dir / "link.wav";
    // The link's target does not exist, so a create that followed the link would make
    // elsewhere.wav, which the last check looks for.
    std::filesystem::create_symlink(target, link);
    EXPECT_THROW(WavRecordingFile::create(link), std::system_error);
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST(WavRecordingFile, AKilledRecorderLeavesAReadableFile) {
    test::TempDir dir;
    const auto path = dir / "killed.wav";
    // The child sends one byte through this pipe after its four writes, so the kill cannot land in
    // the middle of a chunk.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        auto file = WavRecordingFile::create(path);
        const auto chunk = sine(16000, 0.25, 1);
        for (int i = 0; i < 4; ++i) {
            file.write(chunk);
        }
        const char byte = 1;
        [[maybe_unused]] const auto sent = ::write(ready[1], &byte, 1);
        while (true) {
            ::pause(); // killed here, never closed
        }
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so if the child dies early the read returns 0 and
    // the test fails instead of hanging.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // Proves that the child ended by a signal and not by a normal exit, which could have closed
    // the file.
    ASSERT_TRUE(WIFSIGNALED(status));

    const auto back = readWav(path);
    // Four chunks of 0.25 s at 16000 Hz make 16000 frames, and the header must already count them
    // all.
    EXPECT_EQ(back.info.frames, 16000);
    EXPECT_NEAR(rms(std::vector<float>(back.samples.begin(), back.samples.end())) / 32768.0,
                rms(sine(16000, 1.0, 1)), 0.01);
}

} // namespace
} // namespace murla
