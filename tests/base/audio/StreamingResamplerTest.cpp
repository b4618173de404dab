/*
 * Compares resampling a stream block by block with converting the whole recording at once. A tone
 * goes through process in uneven blocks, finish adds what is left, and the joined output is held
 * against resampleMono for the same input. finish ends the stream: calls after it give back
 * nothing.
 */
#include "base/audio/StreamingResampler.hpp"
#include "base/audio/AudioResampling.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <vector>

namespace murla {
namespace {

std::vector<float> streamTone(double rate, double seconds, double frequency) {
    const auto frames = static_cast<std::size_t>(rate * seconds);
    std::vector<float> samples(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        samples[frame] = static_cast<float>(
            0.5 * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate));
    }
    return samples;
}

double streamRms(std::span<const float> samples) {
    double sum = 0;
    for (const float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

// Blocks of awkward sizes, as a capture thread delivers them.
std::vector<float> resampleInChunks(StreamingResampler& resampler, std::span<const float> input) {
    std::vector<float> output;
    // The sizes repeat in turn so that block edges fall in shifting places. One turn is 7248
    // samples: at 8000 Hz the 16000 input samples make two full turns, then a block of 1 and a
    // last one cut to 1503.
    const std::size_t sizes[] = {1, 4999, 160, 37, 2048, 3};
    std::size_t offset = 0;
    for (std::size_t turn = 0; offset < input.size(); ++turn) {
        const std::size_t size = std::min(sizes[turn % std::size(sizes)], input.size() - offset);
        const auto part = resampler.process(input.subspan(offset, size));
        output.insert(output.end(), part.begin(), part.end());
        offset += size;
    }
    const auto tail = resampler.finish();
    output.insert(output.end(), tail.begin(), tail.end());
    return output;
}

TEST(StreamingResampler, ChunkedStreamMatchesTheWholeRecordingConversion) {
    for (const double fromRate : {48000.0, 44100.0, 8000.0}) {
        SCOPED_TRACE(fromRate);
        const auto input = streamTone(fromRate, 2.0, 440.0);
        StreamingResampler resampler(fromRate, 16000);
        const auto streamed = resampleInChunks(resampler, input);
        const auto whole = resampleMono(input, fromRate, 16000);

        // The same filter: lengths within a couple of samples, and the same signal sample by
        // sample away from the ends.
        EXPECT_LE(std::abs(static_cast<long>(streamed.size()) - static_cast<long>(whole.size())),
                  2);
        double worst = 0;
        // Leaves out 200 samples at each end. Adding 200 to the index, not taking it from the
        // size, keeps the bound from wrapping when the output is short.
        for (std::size_t index = 200; index + 200 < std::min(streamed.size(), whole.size());
             ++index) {
            worst = std::max(worst, static_cast<double>(std::abs(streamed[index] - whole[index])));
        }
        EXPECT_LT(worst, 1e-3);
        // The RMS of a sine is its amplitude divided by the square root of two, here about 0.354.
        EXPECT_NEAR(streamRms(streamed), 0.5 / std::numbers::sqrt2, 0.01);

        EXPECT_TRUE(resampler.finish().empty());
        EXPECT_TRUE(resampler.process(input).empty()) << "nothing after the end of the stream";
    }
}

TEST(StreamingResampler, RefusesRatesThatAreNotPositiveFiniteNumbers) {
    for (const double rate : {0.0, -16000.0, std::nan(""), static_cast<double>(INFINITY)}) {
        try {
            StreamingResampler resampler(rate, 16000);
            // Reached only if the constructor did not throw; the rate has to be refused there,
            // before a sample is processed.
            ADD_FAILURE() << "accepted " << rate;
        } catch (const AudioResamplingError& error) {
            EXPECT_EQ(error.errorCase(), AudioResamplingError::Case::invalidFormat);
        }
    }
}

} // namespace
} // namespace murla
