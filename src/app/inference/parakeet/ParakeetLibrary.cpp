/*
 * Wraps the Parakeet library in C functions that hand out a model pointer, status codes and
 * allocated text. Loading makes a context without decoder state; each transcription reads the
 * audio into mono samples, runs them through a state of its own and joins the resulting segments.
 * The model must stay loaded until its last transcription has returned.
 */
#include "app/inference/parakeet/ParakeetLibrary.h"

#include <parakeet.h>
#include <sndfile.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

struct murla_parakeet {
    parakeet_context* context = nullptr;
};

namespace {

// Discards the library's log messages once murla_parakeet_load has installed it.
void dropLog(ggml_log_level, const char*, void*) {}

struct SndfileClose {
    void operator()(SNDFILE* file) const { sf_close(file); }
};

struct StateFree {
    void operator()(parakeet_state* state) const { parakeet_free_state(state); }
};

bool readMono16k(const char* path, std::vector<float>& samples) {
    SF_INFO info{};
    std::unique_ptr<SNDFILE, SndfileClose> file(sf_open(path, SFM_READ, &info));
    // Nothing is resampled, so another rate is refused. The bound on frames times channels also
    // keeps the sample count within the int that the library call takes.
    if (!file || info.samplerate != PARAKEET_SAMPLE_RATE || info.channels < 1 || info.frames < 0 ||
        info.frames * info.channels > std::numeric_limits<int>::max()) {
        return false;
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * channels);
    const sf_count_t read = sf_readf_float(file.get(), interleaved.data(), info.frames);
    if (read < 0) {
        return false;
    }
    // Sized by the frames actually read, so a file shorter than its header claims gets no padding
    // of silence.
    samples.assign(static_cast<std::size_t>(read), 0.0F);
    for (std::size_t frame = 0; frame < samples.size(); ++frame) {
        float sum = 0;
        for (std::size_t channel = 0; channel < channels; ++channel) {
            sum += interleaved[frame * channels + channel];
        }
        // The mean of the channels, not the sum, keeps the level in range: 0.5 and -0.1 give 0.2.
        samples[frame] = sum / static_cast<float>(channels);
    }
    return true;
}

} // namespace

extern "C" {

murla_parakeet* murla_parakeet_load(const char* model_path) {
    parakeet_log_set(dropLog, nullptr);
    parakeet_context_params params = parakeet_context_default_params();
    params.use_gpu = false;
    // No state is made here because each transcription creates its own.
    parakeet_context* context = parakeet_init_from_file_with_params_no_state(model_path, params);
    if (context == nullptr) {
        return nullptr;
    }
    auto* model = new murla_parakeet;
    model->context = context;
    return model;
}

void murla_parakeet_free(murla_parakeet* model) {
    if (model != nullptr) {
        parakeet_free(model->context);
        delete model;
    }
}

int murla_parakeet_transcribe_file(murla_parakeet* model, const char* audio_path, int threads,
                                   char** text) {
    *text = nullptr;
    std::vector<float> samples;
    if (!readMono16k(audio_path, samples)) {
        return MURLA_PARAKEET_AUDIO_UNREADABLE;
    }
    if (samples.empty()) {
        return MURLA_PARAKEET_AUDIO_EMPTY;
    }
    // A new state per call carries nothing over from earlier audio, and it is freed on every
    // return path.
    std::unique_ptr<parakeet_state, StateFree> state(parakeet_init_state(model->context));
    if (!state) {
        return MURLA_PARAKEET_TRANSCRIPTION_FAILED;
    }
    parakeet_full_params params = parakeet_full_default_params(PARAKEET_SAMPLING_GREEDY);
    params.n_threads = threads;
    if (parakeet_full_with_state(model->context, state.get(), params, samples.data(),
                                 static_cast<int>(samples.size())) != 0) {
        return MURLA_PARAKEET_TRANSCRIPTION_FAILED;
    }
    std::string joined;
    const int segments = parakeet_full_n_segments_from_state(state.get());
    // Segments are joined without a separator, so any spacing has to come from their own text.
    // Null segments are skipped.
    for (int i = 0; i < segments; ++i) {
        if (const char* segment = parakeet_full_get_segment_text_from_state(state.get(), i)) {
            joined += segment;
        }
    }
    *text = static_cast<char*>(std::malloc(joined.size() + 1));
    if (*text == nullptr) {
        return MURLA_PARAKEET_TRANSCRIPTION_FAILED;
    }
    // The extra byte is the terminator. With no segments the caller gets an empty string, not
    // null, and still MURLA_PARAKEET_OK.
    std::memcpy(*text, joined.c_str(), joined.size() + 1);
    return MURLA_PARAKEET_OK;
}

// Matches the malloc in murla_parakeet_transcribe_file; null is accepted.
void murla_parakeet_free_text(char* text) {
    std::free(text);
}

} // extern "C"
