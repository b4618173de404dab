// Wall time of murla-whisper-cli on a generated model and a 30 s recording, against a minimal
// whisper.cpp program written here (same model, audio, parameters and thread count) that runs in
// this process. The difference is what the helper's process start, argument handling, audio
// decoding and output cost.
//
//   build/ci/bench/murla_whisper_helper_bench --benchmark_repetitions=5

#include "platform/ProcessRunner.hpp"
#include "support/speech/TestAudio.hpp"
#include "support/speech/TinyWhisperModel.hpp"
#include "whisper-helper/AudioSamples.hpp"
#include "whisper-helper/WhisperTranscription.hpp"

#include <benchmark/benchmark.h>
#include <whisper.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

using namespace murla;

struct Fixture {
    std::filesystem::path folder;
    Fixture() {
        char name[] = "/tmp/murla-bench-XXXXXX";
        folder = ::mkdtemp(name);
        test::TinyWhisperModel().write(folder / "model.bin");
        test::writeTone(folder / "speech.wav", 30.0);
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
};

void dropLog(ggml_log_level, const char*, void*) {}

void BM_MinimalWhisperProgram(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    whisper_log_set(dropLog, nullptr);
    for (auto _ : state) {
        const std::vector<float> samples = pcmSamples16kMono(fixture.folder / "speech.wav");
        whisper_context_params contextParams = whisper_context_default_params();
        contextParams.use_gpu = false;
        whisper_context* context = whisper_init_from_file_with_params(
            (fixture.folder / "model.bin").c_str(), contextParams);
        whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
        params.n_threads = whisperThreadCount(std::thread::hardware_concurrency());
        params.no_context = true;
        params.no_timestamps = true;
        params.print_progress = false;
        params.print_realtime = false;
        params.print_timestamps = false;
        params.language = "en";
        whisper_full(context, params, samples.data(), static_cast<int>(samples.size()));
        std::string text;
        for (int i = 0; i < whisper_full_n_segments(context); ++i) {
            text += whisper_full_get_segment_text(context, i);
        }
        benchmark::DoNotOptimize(text);
        whisper_free(context);
    }
}

void BM_HelperProgram(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    for (auto _ : state) {
        const ProcessResult result = systemProcessRunner().run(
            MURLA_WHISPER_HELPER,
            {"-m", (fixture.folder / "model.bin").string(), "-f",
             (fixture.folder / "speech.wav").string(), "-l", "en", "-otxt", "-of",
             (fixture.folder / "transcript").string(), "-nt", "-np"},
            fixture.folder, {});
        if (result.exitCode != 0) {
            state.SkipWithError("the helper failed");
        }
    }
}

BENCHMARK(BM_MinimalWhisperProgram)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HelperProgram)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
