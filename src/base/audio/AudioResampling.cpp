/*
 * Turns a whole recording into mono samples at a wanted rate in two steps: averaging the channels,
 * then one pass through libsamplerate. toMonoAtRate chains them, so a bad channel count is
 * reported before the rates are looked at. Nothing is kept between calls, and input that is
 * refused comes back as an AudioResamplingError.
 */
#include "base/audio/AudioResampling.hpp"

#include <samplerate.h>

#include <cmath>
#include <limits>

namespace murla {

namespace {

bool isUsableRate(double rate) {
    return std::isfinite(rate) && rate > 0;
}

} // namespace

std::vector<float> downmixToMono(std::span<const float> interleaved, std::size_t channelCount) {
    if (channelCount == 0) {
        throw AudioResamplingError::invalidFormat();
    }
    // With 7 samples in 2 channels this gives 3 frames, so the loops below stop at index 5 and
    // stay inside the span.
    const std::size_t frames = interleaved.size() / channelCount;
    if (channelCount == 1) {
        return {interleaved.begin(), interleaved.begin() + static_cast<std::ptrdiff_t>(frames)};
    }
    std::vector<float> mono(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channelCount; ++channel) {
            sum += interleaved[frame * channelCount + channel];
        }
        mono[frame] = sum / static_cast<float>(channelCount);
    }
    return mono;
}

std::vector<float> resampleMono(std::span<const float> samples, double fromRate, double toRate) {
    if (!isUsableRate(fromRate) || !isUsableRate(toRate)) {
        throw AudioResamplingError::invalidFormat();
    }
    // Equal rates skip the filter, so the samples come back unchanged. Empty input also ends here,
    // so src_simple gets at least one sample.
    if (fromRate == toRate || samples.empty()) {
        return {samples.begin(), samples.end()};
    }
    const double ratio = toRate / fromRate;
    const double wanted = std::round(static_cast<double>(samples.size()) * ratio);
    // Half of the range leaves room for the headroom added below. The check is done in double,
    // before the casts, because casting a value that does not fit is undefined; an infinite ratio
    // is caught here too.
    constexpr auto kMaxFrames = static_cast<double>(std::numeric_limits<long>::max() / 2);
    if (static_cast<double>(samples.size()) > kMaxFrames || wanted > kMaxFrames) {
        throw AudioResamplingError::invalidFormat();
    }
    const auto expected = static_cast<std::size_t>(wanted);

    // A few samples of headroom: the converter may produce one more than the exact count.
    std::vector<float> output(expected + 16);
    SRC_DATA data{};
    data.data_in = samples.data();
    data.input_frames = static_cast<long>(samples.size());
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0) {
        throw AudioResamplingError::conversionFailed(src_strerror(error));
    }
    // Pad the tail with silence or cut the extra sample, whichever the filter left.
    output.resize(static_cast<std::size_t>(data.output_frames_gen));
    // For 441 samples from 44100 to 16000 Hz, expected is 160: 158 generated samples would gain
    // two zeros, 161 would lose one.
    output.resize(expected, 0.0f);
    return output;
}

std::vector<float> toMonoAtRate(std::span<const float> interleaved, std::size_t channelCount,
                                double fromRate, double toRate) {
    const auto mono = downmixToMono(interleaved, channelCount);
    return resampleMono(mono, fromRate, toRate);
}

} // namespace murla
