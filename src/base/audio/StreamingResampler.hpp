#pragma once

// Sample-rate conversion of a live stream of mono samples, block by block, with the filter state
// kept between blocks so that the seams are inaudible. Whole recordings go through resampleMono
// (AudioResampling.hpp) instead, which also fixes the exact output length.

#include <memory>
#include <span>
#include <vector>

namespace murla {

class StreamingResampler {
public:
    // libsamplerate's medium-quality sinc filter from `fromRate` to `toRate`. Throws
    // AudioResamplingError (invalidFormat for a rate that is not a positive finite number,
    // conversionFailed when the converter cannot be made).
    StreamingResampler(double fromRate, double toRate);
    ~StreamingResampler();
    StreamingResampler(StreamingResampler&&) noexcept;
    StreamingResampler& operator=(StreamingResampler&&) noexcept;

    // Converts the next block and returns what the filter let out so far; the filter keeps a few
    // milliseconds back until later input or finish(). Throws AudioResamplingError.
    std::vector<float> process(std::span<const float> samples);
    // Ends the stream and returns the samples still held back; later calls return nothing.
    std::vector<float> finish();

    double fromRate() const { return fromRate_; }
    double toRate() const { return toRate_; }

private:
    struct State;
    std::vector<float> run(std::span<const float> samples, bool endOfInput);

    double fromRate_;
    double toRate_;
    std::unique_ptr<State> state_;
    bool finished_ = false;
};

} // namespace murla
