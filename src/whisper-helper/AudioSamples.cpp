/*
 * Loads a whole audio file into memory as the samples Whisper takes. The file is opened, its
 * header checked against size limits, its frames read as interleaved floats, and the result mixed
 * down and resampled unless it already has the right form.
 */
#include "whisper-helper/AudioSamples.hpp"

#include "whisper-helper/WhisperHelperError.hpp"

#include "base/audio/AudioResampling.hpp"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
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
    // SF_TRUE hands the descriptor over to libsndfile, so sf_close closes it too and it must not
    // be closed here.
    std::unique_ptr<SNDFILE, SndfileClose> sound(sf_open_fd(descriptor, SFM_READ, &info, SF_TRUE));
    if (!sound) {
        throw std::runtime_error("Cannot read " + file.string() + ": " + sf_strerror(nullptr));
    }
    if (info.channels < 1 || info.samplerate < 1) {
        throw WhisperHelperError::audioConversion("Unable to create 16 kHz mono format.");
    }
    // The frame limit is tested first and keeps the 64-bit product below from overflowing. The
    // second limit caps samples over all channels: 48 kHz stereo reaches it after about 6.2 hours.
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
    // The count is in frames, not samples, and may be lower than the header promised. Cutting the
    // buffer to it keeps the unread zeros from passing as silence at the end.
    const auto frames = static_cast<std::size_t>(read);
    interleaved.resize(frames * channels);
    if (channels == 1 && info.samplerate == kWhisperSampleRate) {
        // What the application records: no copy (each fresh buffer of a minute's audio costs
        // a thousand page faults).
        return interleaved;
    }
    try {
        return toMonoAtRate(interleaved, channels, info.samplerate, kWhisperSampleRate);
    } catch (const AudioResamplingError& error) {
        // Rethrown as the helper's own error so that the process exits with the audio conversion
        // status, 3, instead of the general 1.
        throw WhisperHelperError::audioConversion(error.what());
    }
}

} // namespace murla
