/*
 * Synthesises a sine in memory and hands it to libsndfile in one write, which encodes it for the
 * chosen container. The whole clip is held as interleaved floats, so memory grows with length and
 * channel count.
 */
#include "support/speech/TestAudio.hpp"

#include <sndfile.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace murla::test {

void writeTone(const std::filesystem::path& path, double seconds, int sampleRate, int channels,
               AudioContainer container) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = channels;
    switch (container) {
    case AudioContainer::wav:
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        break;
    case AudioContainer::flac:
        info.format = SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
        break;
    case AudioContainer::mp3:
        info.format = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
        break;
    }
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error(std::string("cannot write test audio: ") + sf_strerror(nullptr));
    }
    // The fraction of a frame is dropped: 0.0001 s at 16000 Hz is 1.6, so one frame.
    const auto frames = static_cast<std::size_t>(seconds * sampleRate);
    std::vector<float> samples(frames * static_cast<std::size_t>(channels));
    for (std::size_t frame = 0; frame < frames; ++frame) {
        const float value = 0.5F * static_cast<float>(std::sin(
                                       2 * M_PI * 440.0 * static_cast<double>(frame) / sampleRate));
        // Every channel carries the same value; in stereo, frame 3 fills samples 6 and 7.
        for (int channel = 0; channel < channels; ++channel) {
            samples[frame * static_cast<std::size_t>(channels) +
                    static_cast<std::size_t>(channel)] = value;
        }
    }
    // The count is in frames, not samples: 16000 stereo frames consume 32000 floats.
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

} // namespace murla::test
