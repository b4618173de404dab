/*
 * Passes a live mono stream through one libsamplerate converter whose filter memory lasts from
 * call to call. process and finish only decide whether there is anything to do; run does the work,
 * looping until the converter has taken the block and, at the end, given back its tail. Once
 * finish has been called the object stays ended, so another stream needs another object.
 */
#include "base/audio/StreamingResampler.hpp"

#include "base/audio/AudioResampling.hpp"

#include <samplerate.h>

#include <cmath>
#include <string>

namespace murla {

// Owns the converter. The pointer may still be null on destruction, because State is made before
// the rates are checked and before src_new can fail.
struct StreamingResampler::State {
    SRC_STATE* converter = nullptr;
    ~State() {
        if (converter) {
            src_delete(converter);
        }
    }
};

StreamingResampler::StreamingResampler(double fromRate, double toRate)
    : fromRate_(fromRate), toRate_(toRate), state_(std::make_unique<State>()) {
    const auto usable = [](double rate) { return std::isfinite(rate) && rate > 0; };
    // The ratio check also refuses rates that are fine on their own but too far apart: 1 Hz to
    // 1000 Hz is beyond the factor of 256 that libsamplerate allows.
    if (!usable(fromRate) || !usable(toRate) || !src_is_valid_ratio(toRate / fromRate)) {
        throw AudioResamplingError::invalidFormat();
    }
    int error = 0;
    state_->converter = src_new(SRC_SINC_MEDIUM_QUALITY, 1, &error);
    if (!state_->converter) {
        throw AudioResamplingError::conversionFailed(src_strerror(error));
    }
}

// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
StreamingResampler::~StreamingResampler() = default;
// The source loses its State, so afterwards it may only be assigned to or destroyed.
StreamingResampler::StreamingResampler(StreamingResampler&&) noexcept = default;
StreamingResampler& StreamingResampler::operator=(StreamingResampler&&) noexcept = default;

std::vector<float> StreamingResampler::process(std::span<const float> samples) {
    if (finished_ || samples.empty()) {
        return {};
    }
    return run(samples, false);
}

std::vector<float> StreamingResampler::finish() {
    if (finished_) {
        return {};
    }
    // Set before the flush, so a flush that throws still ends the stream and is not tried again.
    finished_ = true;
    return run({}, true);
}

std::vector<float> StreamingResampler::run(std::span<const float> samples, bool endOfInput) {
    const double ratio = toRate_ / fromRate_;
    std::vector<float> output;
    // The converter may stop early when its output block is full; feed it the rest until it has
    // taken every input sample (and, at the end, until it has nothing more to give).
    std::size_t consumed = 0;
    // For 480 samples from 32000 to 16000 Hz this is 240 + 256 = 496. In finish there are no
    // samples, so the tail is drained in blocks of 256.
    const auto chunk =
        static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * ratio)) + 256;
    while (true) {
        const std::size_t start = output.size();
        output.resize(start + chunk);
        SRC_DATA data{};
        // libsamplerate ignores the end of the stream when handed no input pointer at all.
        static const float kNoInput = 0;
        data.data_in = samples.empty() ? &kNoInput : samples.data() + consumed;
        data.input_frames = static_cast<long>(samples.size() - consumed);
        data.data_out = output.data() + start;
        data.output_frames = static_cast<long>(chunk);
        data.src_ratio = ratio;
        data.end_of_input = endOfInput ? 1 : 0;
        if (const int error = src_process(state_->converter, &data); error != 0) {
            throw AudioResamplingError::conversionFailed(src_strerror(error));
        }
        consumed += static_cast<std::size_t>(data.input_frames_used);
        // Cuts the unused part of the block, so the next round appends right behind the real
        // samples. The resize above may move the buffer, which is why data_out is set anew each
        // round.
        output.resize(start + static_cast<std::size_t>(data.output_frames_gen));
        const bool inputLeft = consumed < samples.size();
        // In mid-stream, used-up input is enough to stop. At the end only a round that yields
        // nothing shows that the filter is empty.
        if (!inputLeft && (!endOfInput || data.output_frames_gen == 0)) {
            break;
        }
        // Without this check the next round would repeat the same call and the loop could run
        // forever.
        if (inputLeft && data.input_frames_used == 0 && data.output_frames_gen == 0) {
            throw AudioResamplingError::conversionFailed("the converter made no progress");
        }
    }
    return output;
}

} // namespace murla
