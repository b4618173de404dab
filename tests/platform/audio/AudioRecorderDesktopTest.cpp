// The dictation recorder on the real microphone backend: the test desktop's virtual microphone
// keeps saying a phrase.

#include "app/dictation/AudioRecorder.hpp"
#include "base/async/Executor.hpp"
#include "platform/linux/LinuxMicrophonePermission.hpp"
#include "platform/linux/PulseAudioCapture.hpp"
#include "support/TempDir.hpp"
#include "support/desktop/DesktopTarget.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

namespace murla {
namespace {

using namespace std::chrono_literals;

// Puts `width` bytes together with the lowest first: 80 3E 00 00 gives 128 + (62 << 8) = 16000.
// The caller must make sure that offset + width lies inside `bytes`, and width may be at most 4 to
// fit the result.
std::uint32_t littleEndian(const std::string& bytes, std::size_t offset, std::size_t width) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < width; ++index) {
        // Going through unsigned char keeps bytes from 0x80 up from being sign-extended into the
        // higher bits.
        value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[offset + index]))
                 << (8 * index);
    }
    return value;
}

struct FormatChunk {
    std::uint32_t format = 0, channels = 0, sampleRate = 0, byteRate = 0, blockAlign = 0, bits = 0;
    // Taken from the data chunk's own header, so it counts audio bytes only, not the file's
    // headers.
    std::uint32_t dataBytes = 0;
};

// Walks the RIFF chunks; other chunks may stand between "fmt " and "data".
std::optional<FormatChunk> readWaveHeader(const std::string& bytes) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
        return std::nullopt;
    }
    FormatChunk chunk;
    bool sawFormat = false;
    for (std::size_t offset = 12; offset + 8 <= bytes.size();) {
        const std::string id = bytes.substr(offset, 4);
        const std::uint32_t size = littleEndian(bytes, offset + 4, 4);
        // The 16 bytes read below must all be there; a chunk cut short is passed over, and the
        // file then counts as having no format.
        if (id == "fmt " && offset + 8 + 16 <= bytes.size()) {
            chunk.format = littleEndian(bytes, offset + 8, 2);
            chunk.channels = littleEndian(bytes, offset + 10, 2);
            chunk.sampleRate = littleEndian(bytes, offset + 12, 4);
            chunk.byteRate = littleEndian(bytes, offset + 16, 4);
            chunk.blockAlign = littleEndian(bytes, offset + 20, 2);
            chunk.bits = littleEndian(bytes, offset + 22, 2);
            sawFormat = true;
        } else if (id == "data") {
            chunk.dataBytes = size;
            // The walk ends at the audio data, so a format chunk has to come before it.
            return sawFormat ? std::optional(chunk) : std::nullopt;
        }
        // Chunks are padded to an even length that `size` leaves out: a 5-byte chunk moves the
        // offset by 8 + 5 + 1 = 14.
        offset += 8 + size + (size % 2);
    }
    return std::nullopt;
}

// Pumps `main` on the calling thread until the task is done. The task's steps on `main` run only
// while somebody pumps it, so simply waiting for the result would stall.
template <class T> T await(ManualExecutor& main, Task<T> task) {
    auto handle = spawn(main, std::move(task));
    main.runUntil([&] { return handle.isDone(); });
    return handle.result();
}

TEST(AudioRecorderOnTheDesktop, TwoSecondsOfThePhraseBecomeAUsableSixteenKilohertzTake) {
    test::requireTestDesktop();
    test::TempDir dir;
    ManualExecutor main;
    ThreadPool blocking(1);
    PulseAudioCapture capture(main);
    LinuxMicrophonePermission permission;
    CapturingLogger logger;
    AudioRecorder recorder({capture, permission, main, blocking, SystemClock::shared(), logger,
                            dir / "voice-recordings"});
    std::vector<std::string> failures;
    recorder.onRecoverableFailure = [&](const std::string& message) {
        failures.push_back(message);
    };

    await(main, recorder.start());
    ASSERT_TRUE(recorder.isRecording.value());
    // Wait for the phrase to arrive (the level moves), then keep two seconds of it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Sleeping lets real audio arrive, and runUntilIdle() then runs what was posted to `main`. If
    // the deadline passes, the check after the loop reports it.
    while (recorder.audioLevel.value() <= 0.0f && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
        main.runUntilIdle();
    }
    ASSERT_GT(recorder.audioLevel.value(), 0.0f) << "no audio from the virtual microphone";
    const auto end = std::chrono::steady_clock::now() + 2s;
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(20ms);
        main.runUntilIdle();
    }
    const RecordedAudioFile take = await(main, recorder.stop());
    EXPECT_TRUE(failures.empty());
    EXPECT_TRUE(logger.entries().empty());
    EXPECT_FALSE(capture.isRunning());

    const std::string bytes = test::readFileForTest(take.path);
    const auto header = readWaveHeader(bytes);
    ASSERT_TRUE(header) << "not a WAVE file with a format and a data chunk";
    EXPECT_EQ(header->format, 1u); // PCM
    EXPECT_EQ(header->channels, 1u);
    EXPECT_EQ(header->sampleRate, 16000u);
    // 16000 frames a second at 2 bytes each (one channel of 16 bits).
    EXPECT_EQ(header->byteRate, 32000u);
    EXPECT_EQ(header->blockAlign, 2u);
    EXPECT_EQ(header->bits, 16u);
    // 2 bytes x 16000 frames x 2 seconds = 64000. Recording began before the level moved, so the
    // take is longer than the two seconds waited.
    EXPECT_GE(header->dataBytes, 2u * 16000 * 2) << "at least two seconds";
    // byteSize is the whole file with its headers, unlike dataBytes above.
    EXPECT_EQ(take.byteSize, static_cast<std::int64_t>(bytes.size()));
    EXPECT_GE(take.metadata.preciseDurationSeconds, 2.0);
    EXPECT_EQ(take.metadata.audioActivity.kind, VoiceAudioActivityKind::usable)
        << "peak " << take.metadata.peakLevel << " average " << take.metadata.averageLevel;
    EXPECT_TRUE(take.metadata.hadAudio);
}

} // namespace
} // namespace murla
