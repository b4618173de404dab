/*
 * Runs one Whisper transcription on the CPU, from an audio path and a model path to a single line
 * of cleaned text. Samples are loaded and checked before the model, the segments are copied out of
 * the context, then joined and tidied. Each failing step throws, and the context is freed on every
 * way out.
 */
#include "whisper-helper/WhisperTranscription.hpp"

#include "base/Unicode.hpp"
#include "whisper-helper/AudioSamples.hpp"
#include "whisper-helper/WhisperHelperError.hpp"

#include <whisper.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <thread>

namespace murla {

namespace {

struct WhisperFree {
    void operator()(whisper_context* context) const { whisper_free(context); }
};

// The helper's standard error carries exactly one message: the library's own chatter is dropped.
void dropLog(ggml_log_level, const char*, void*) {}

} // namespace

int whisperThreadCount(unsigned processors) {
    // Widened to a signed type before subtracting, since hardware_concurrency may return 0 when
    // the count is unknown: 0 gives -2, raised to 2. With 6 processors the result is 4, and with
    // 16 it is 8.
    const long wanted = static_cast<long>(processors) - 2;
    return static_cast<int>(std::clamp(wanted, 2L, 8L));
}

std::string joinedTranscript(const std::vector<std::string>& segments) {
    std::string joined;
    for (const std::string& segment : segments) {
        joined += segment;
    }
    // Repair runs on the joined bytes, so a character split between two segments is whole again
    // before invalid UTF-8 is looked for.
    return unicode::collapseWhiteSpace(unicode::trim(unicode::repairUtf8(joined)));
}

std::string transcribeWithWhisper(const std::string& modelPath, const std::string& audioPath,
                                  const std::string& language) {
    // The audio first: an unusable file is reported even when the model path is wrong too.
    const std::vector<float> samples = pcmSamples16kMono(audioPath);
    if (samples.empty()) {
        throw WhisperHelperError::audioConversion("Audio contains no samples.");
    }
    // whisper_full takes the sample count as an int; this check keeps the cast below exact.
    if (samples.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        throw WhisperHelperError::audioConversion("Unable to allocate source buffer.");
    }

    // Set before the model is loaded, because loading logs as well.
    whisper_log_set(dropLog, nullptr);
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    std::unique_ptr<whisper_context, WhisperFree> context(
        whisper_init_from_file_with_params(modelPath.c_str(), contextParams));
    if (!context) {
        throw WhisperHelperError::modelLoadFailed(modelPath);
    }

    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = whisperThreadCount(std::thread::hardware_concurrency());
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    // Only the pointer is stored, so `language` has to stay alive until whisper_full returns.
    params.language = language.c_str();

    const int result =
        whisper_full(context.get(), params, samples.data(), static_cast<int>(samples.size()));
    if (result != 0) {
        throw WhisperHelperError::transcriptionFailed(result);
    }
    std::vector<std::string> segments;
    const int count = whisper_full_n_segments(context.get());
    for (int i = 0; i < count; ++i) {
        // The text belongs to the context, so it is copied; a null pointer must not reach the
        // std::string constructor.
        if (const char* text = whisper_full_get_segment_text(context.get(), i)) {
            segments.emplace_back(text);
        }
    }
    std::string transcript = joinedTranscript(segments);
    // Segments holding nothing but white space also end here, as trimming leaves them empty.
    if (transcript.empty()) {
        throw WhisperHelperError::emptyTranscript();
    }
    return transcript;
}

} // namespace murla
