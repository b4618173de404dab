// Wall time of a dictation's transcription as the user waits for it: a fresh murla-whisper-cli
// process, with the arguments the application gives it, against a fresh plain whisper.cpp
// program (PlainWhisperProgram.cpp) on the same model, audio and thread count. Both pay process
// start and whisper.cpp's one-off start-up, so the ratio is what the helper's own argument
// handling, audio decoding and output cost. 30 s and 60 s of audio; the goal is at most 1.05x.
//
//   build/release/bench/murla_whisper_helper_bench --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true
//
// Without a real model offline it runs the generated tiny model of tests/support: start-up,
// audio and the encoder's windows are real, the decoder answers one token. whisper.cpp's threads
// wait for each other by spinning: on a busy machine both sides slow down by far more than the
// load suggests, so compare the fastest runs there.

#include "platform/ProcessRunner.hpp"
#include "support/speech/TestAudio.hpp"
#include "support/speech/TinyWhisperModel.hpp"
#include "whisper-helper/WhisperTranscription.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace murla;

struct Fixture {
    std::filesystem::path folder;
    Fixture() {
        char name[] = "/tmp/murla-bench-XXXXXX";
        folder = ::mkdtemp(name);
        // MURLA_BENCH_WHISPER_MODEL names a real model file to use instead of the generated one.
        if (const char* model = std::getenv("MURLA_BENCH_WHISPER_MODEL")) {
            std::filesystem::copy_file(model, folder / "model.bin");
        } else {
            test::TinyWhisperModel().write(folder / "model.bin");
        }
        for (const int seconds : {30, 60}) {
            test::writeTone(audio(seconds), seconds);
        }
    }
    ~Fixture() { std::filesystem::remove_all(folder); }
    std::filesystem::path audio(std::int64_t seconds) const {
        return folder / ("speech-" + std::to_string(seconds) + ".wav");
    }
    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
};

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void runOrSkip(benchmark::State& state, const std::filesystem::path& program,
               const std::vector<std::string>& arguments) {
    const ProcessResult result =
        systemProcessRunner().run(program, arguments, Fixture::shared().folder, {});
    if (result.exitCode != 0) {
        state.SkipWithError(("exit status " + std::to_string(result.exitCode)).c_str());
    }
}

void BM_PlainWhisperProcess(benchmark::State& state) {
    const Fixture& fixture = Fixture::shared();
    // The helper's own choice of threads, so both sides run on the same number.
    const std::string threads =
        std::to_string(whisperThreadCount(std::thread::hardware_concurrency()));
    for (auto _ : state) {
        runOrSkip(state, MURLA_PLAIN_WHISPER,
                  {(fixture.folder / "model.bin").string(), fixture.audio(state.range(0)).string(),
                   threads});
    }
}

void BM_HelperProcess(benchmark::State& state) {
    const Fixture& fixture = Fixture::shared();
    for (auto _ : state) {
        runOrSkip(state, MURLA_WHISPER_HELPER,
                  {"-m", (fixture.folder / "model.bin").string(), "-f",
                   fixture.audio(state.range(0)).string(), "-l", "en", "-otxt", "-of",
                   (fixture.folder / "transcript").string(), "-nt", "-np"});
    }
}

BENCHMARK(BM_PlainWhisperProcess)
    ->ArgName("seconds")
    ->Arg(30)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->ComputeStatistics("fastest", fastest);
BENCHMARK(BM_HelperProcess)
    ->ArgName("seconds")
    ->Arg(30)
    ->Arg(60)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->ComputeStatistics("fastest", fastest);

} // namespace
