// The least a program can do to transcribe a 16 kHz mono WAV file with whisper.cpp: read the
// samples, load the model, run greedy decoding on the given number of threads, print the text.
// The Whisper helper benchmark starts it as a fresh process beside murla-whisper-cli, so both
// pay whisper.cpp's one-off start-up and only the helper's own work shows in the ratio.
//
//   murla_plain_whisper MODEL AUDIO THREADS

#include <sndfile.h>
#include <whisper.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

void dropLog(ggml_log_level, const char*, void*) {}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODEL AUDIO THREADS\n", argv[0]);
        return 2;
    }
    SF_INFO info{};
    SNDFILE* sound = sf_open(argv[2], SFM_READ, &info);
    if (sound == nullptr || info.channels != 1 || info.samplerate != WHISPER_SAMPLE_RATE) {
        std::fprintf(stderr, "needs a 16 kHz mono file\n");
        return 1;
    }
    std::vector<float> samples(static_cast<std::size_t>(info.frames));
    samples.resize(static_cast<std::size_t>(sf_readf_float(sound, samples.data(), info.frames)));
    sf_close(sound);

    whisper_log_set(dropLog, nullptr);
    whisper_context_params contextParams = whisper_context_default_params();
    contextParams.use_gpu = false;
    whisper_context* context = whisper_init_from_file_with_params(argv[1], contextParams);
    if (context == nullptr) {
        return 1;
    }
    whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
    params.n_threads = std::atoi(argv[3]);
    params.no_context = true;
    params.no_timestamps = true;
    params.print_special = false;
    params.print_progress = false;
    params.print_realtime = false;
    params.print_timestamps = false;
    params.language = "en";
    const int result =
        whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
    for (int i = 0; result == 0 && i < whisper_full_n_segments(context); ++i) {
        std::fputs(whisper_full_get_segment_text(context, i), stdout);
    }
    std::fputc('\n', stdout);
    whisper_free(context);
    return result == 0 ? 0 : 1;
}
