#pragma once

// Channel mixing and sample-rate conversion of whole recordings (decoded files, finished takes).
// Live capture asks the sound server for the rate it needs, so nothing here runs per buffer.

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <vector>

namespace murla {

class AudioResamplingError : public std::exception {
public:
    enum class Case {
        invalidFormat,    // no channels, or a rate that is not a positive finite number
        conversionFailed, // the converter itself refused
    };

    static AudioResamplingError invalidFormat() {
        return AudioResamplingError(Case::invalidFormat, "Unsupported audio format.");
    }
    static AudioResamplingError conversionFailed(std::string reason) {
        return AudioResamplingError(Case::conversionFailed, std::move(reason));
    }

    Case errorCase() const { return case_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    AudioResamplingError(Case errorCase, std::string message)
        : case_(errorCase), message_(std::move(message)) {}

    Case case_;
    std::string message_;
};

// Averages the channels of interleaved frames; a trailing partial frame is dropped.
std::vector<float> downmixToMono(std::span<const float> interleaved, std::size_t channelCount);

// Converts mono samples from one rate to another with libsamplerate's medium-quality sinc filter.
// The result always holds round(n * to / from) samples, so frame counts stay exact and a
// recording's duration does not drift by a sample per conversion.
std::vector<float> resampleMono(std::span<const float> samples, double fromRate, double toRate);

// Both steps at once: any interleaved recording to mono at `toRate`.
std::vector<float> toMonoAtRate(std::span<const float> interleaved, std::size_t channelCount,
                                double fromRate, double toRate);

} // namespace murla
