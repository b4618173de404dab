#include "whisper-helper/AudioSamples.hpp"

#include "whisper-helper/WhisperHelperError.hpp"

#include <samplerate.h>
#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>
#include <system_error>

namespace murla {

namespace {

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

} // namespace

std::vector<float> pcmSamples16kMono(const std::filesystem::path& file) {
    // Open it ourselves first, so an unreadable file reports the system's own reason.
    const int descriptor = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot open " + file.string());
    }
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileClose> sound(sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE));
    if (!sound) {
        throw std::runtime_error("Cannot read " + file.string() + ": " + sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw WhisperHelperError::audioConversion("Unable to create 16 kHz mono format.");
    }
    if (info.frames < 0 || info.frames > std::numeric_limits<std::uint32_t>::max() ||
        info.frames * info.channels > std::numeric_limits<std::int32_t>::max()) {
        throw WhisperHelperError::audioConversion("Unable to allocate source buffer.");
    }

    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
    const sf_count_t read = sf_readf_float(sound.get(), interleaved.data(), info.frames);
    if (read < 0 || sf_error(sound.get()) != SF_ERR_NO_ERROR) {
        throw std::runtime_error("Cannot read " + file.string() + ": " + sf_strerror(sound.get()));
    }
    const auto frames = static_cast<std::size_t>(read);

    std::vector<float> mono(frames);
    for (std::size_t frame = 0; frame < frames; ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            sum += interleaved[frame * channels + channel];
        }
        mono[frame] = sum / static_cast<float>(channels);
    }
    if (info.samplerate == kWhisperSampleRate || frames == 0) {
        return mono;
    }

    const double ratio = static_cast<double>(kWhisperSampleRate) / info.samplerate;
    std::vector<float> output(
        static_cast<std::size_t>(std::ceil(ratio * static_cast<double>(frames))));
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(frames);
    data.data_out = output.data();
    data.output_frames = static_cast<long>(output.size());
    data.src_ratio = ratio;
    data.end_of_input = 1;
    if (const int error = src_simple(&data, SRC_SINC_MEDIUM_QUALITY, 1); error != 0) {
        throw WhisperHelperError::audioConversion(src_strerror(error));
    }
    output.resize(static_cast<std::size_t>(data.output_frames_gen));
    return output;
}

} // namespace murla
