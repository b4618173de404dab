/*
 * Brings each captured delivery to mono at the target rate and passes it to the sink until the
 * frame budget is used up. consume mixes the channels down, resamples where the rate differs and
 * hands the result to writeCapped, the one place that writes and counts frames. flush has to come
 * before close, because close discards the resampler together with the samples it still holds. A
 * sink that has been moved out marks the take as closed or abandoned.
 */
#include "app/dictation/RecordingAudioConverter.hpp"

#include "app/dictation/AudioRecorderError.hpp"
#include "base/audio/AudioResampling.hpp"
#include "base/audio/WavRecordingFile.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace murla {

namespace {

class WavRecordingSink final : public RecordingSink {
public:
    explicit WavRecordingSink(WavRecordingFile file) : file_(std::move(file)) {}
    void write(std::span<const float> samples) override { file_.write(samples); }
    void close() override { file_.close(); }

private:
    WavRecordingFile file_;
};

} // namespace

std::unique_ptr<RecordingSink> openWavRecordingSink(const std::filesystem::path& path) {
    return std::make_unique<WavRecordingSink>(WavRecordingFile::create(path));
}

RecordingAudioConverter::RecordingAudioConverter(std::unique_ptr<RecordingSink> sink,
                                                 std::int64_t maximumFrameCount)
    : sink_(std::move(sink)), budget_{std::max<std::int64_t>(maximumFrameCount, 1), 0} {}

// Called with lock_ held. The error is stored before it is thrown, which is how later deliveries
// come to see it.
void RecordingAudioConverter::fail(std::exception_ptr error) {
    failure_ = error;
    std::rethrow_exception(error);
}

bool RecordingAudioConverter::consume(const CapturedAudio& audio) {
    std::lock_guard guard(lock_);
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    // Looked at after the stored failure, so an earlier error is still thrown once the sink is
    // gone. An empty delivery returns before its format is judged.
    if (!sink_ || audio.samples == nullptr || audio.frameCount == 0) {
        return false;
    }
    const AudioFormat format = audio.format;
    // The finite check also catches NaN, for which the comparison with zero is false.
    if (format.channelCount == 0 || !std::isfinite(format.sampleRate) || format.sampleRate <= 0) {
        fail(std::make_exception_ptr(
            AudioRecorderError(AudioRecorderError::Case::converterCreationFailed)));
    }
    try {
        bool capped = false;
        // A stream that changes its rate mid-take gets a fresh converter; the old one's tail is
        // written first so no audio is lost at the seam.
        if (inputFormat_ && inputFormat_->sampleRate != format.sampleRate && resampler_) {
            // writeCapped stands left of the || so that it runs even when capped is already true.
            capped = writeCapped(resampler_->finish()) || capped;
            resampler_.reset();
        }
        // Only a new rate matters here; a changed channel count is handled by the downmix of each
        // delivery.
        if (!inputFormat_ || inputFormat_->sampleRate != format.sampleRate) {
            // Audio already at the target rate needs no resampler. After a change from 48000 to
            // 16000 the reset above has left it empty, so samples go straight to the sink.
            if (format.sampleRate != kTargetSampleRate) {
                try {
                    resampler_.emplace(format.sampleRate, kTargetSampleRate);
                } catch (const AudioResamplingError&) {
                    throw AudioRecorderError(AudioRecorderError::Case::converterCreationFailed);
                }
            }
        }
        inputFormat_ = format;
        const std::span<const float> interleaved(audio.samples,
                                                 audio.frameCount * format.channelCount);
        // Declared outside the branch because samples may become a view of it and is read further
        // down.
        std::vector<float> mono;
        std::span<const float> samples = interleaved;
        if (format.channelCount != 1) {
            mono = downmixToMono(interleaved, format.channelCount);
            samples = mono;
        }
        if (resampler_) {
            const std::vector<float> converted = resampler_->process(samples);
            capped = writeCapped(converted) || capped;
        } else {
            capped = writeCapped(samples) || capped;
        }
        return capped;
    } catch (...) {
        fail(std::current_exception());
    }
}

bool RecordingAudioConverter::flush() {
    std::lock_guard guard(lock_);
    if (failure_) {
        std::rethrow_exception(failure_);
    }
    // Without a resampler nothing is held back, as each delivery was written directly.
    if (!sink_ || !resampler_) {
        return false;
    }
    try {
        return writeCapped(resampler_->finish());
    } catch (...) {
        fail(std::current_exception());
    }
}

// Called with lock_ held. With a maximum of 100 and 90 written, 25 samples are cut to 10 and the
// result is true; the next call has no room and returns false, so the filling is reported once.
bool RecordingAudioConverter::writeCapped(std::span<const float> samples) {
    const std::int64_t room = budget_.maximumFrameCount - budget_.writtenFrameCount;
    const std::int64_t count = std::max<std::int64_t>(
        std::min<std::int64_t>(room, static_cast<std::int64_t>(samples.size())), 0);
    if (count == 0) {
        return false;
    }
    sink_->write(samples.first(static_cast<std::size_t>(count)));
    // Counted after the write, so a write that throws adds nothing.
    budget_.writtenFrameCount += count;
    return budget_.writtenFrameCount == budget_.maximumFrameCount;
}

void RecordingAudioConverter::close() {
    std::lock_guard guard(lock_);
    if (!sink_) {
        return;
    }
    // Taken out before closing, so the converter counts as closed even when the sink's close
    // throws.
    auto sink = std::move(sink_);
    resampler_.reset();
    sink->close();
}

void RecordingAudioConverter::abandon() {
    std::lock_guard guard(lock_);
    resampler_.reset();
    if (auto sink = std::move(sink_)) {
        try {
            sink->close();
        } catch (...) { // the file is deleted next; how it ended does not matter
        }
    }
}

AudioRecordingFrameCap RecordingAudioConverter::budget() const {
    std::lock_guard guard(lock_);
    return budget_;
}

} // namespace murla
