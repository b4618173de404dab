// Time from start() to the first delivered samples on the default microphone. Run it inside the
// test desktop, whose virtual microphone plays a phrase:
//   scripts/test-desktop -- build/ci/bench/murla_audio_capture_bench
// The first capture of a process warms the client library up and is not counted.

#include "platform/linux/PulseAudioCapture.hpp"

#include "base/async/Executor.hpp"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace murla {
namespace {

// Starts a capture and waits for its first delivery; returns the seconds that took.
double secondsToFirstSamples(PulseAudioCapture& capture) {
    std::mutex mutex;
    std::condition_variable arrived;
    bool first = false;
    const auto started = std::chrono::steady_clock::now();
    capture.start([&](const CapturedAudio&) {
        std::lock_guard lock(mutex);
        first = true;
        arrived.notify_one();
    });
    std::chrono::steady_clock::time_point seen;
    {
        std::unique_lock lock(mutex);
        arrived.wait(lock, [&] { return first; });
        seen = std::chrono::steady_clock::now();
    }
    capture.stop();
    return std::chrono::duration<double>(seen - started).count();
}

void BM_StartToFirstSamples(benchmark::State& state) {
    ManualExecutor main;
    PulseAudioCapture capture(main);
    secondsToFirstSamples(capture); // warm-up
    for (auto _ : state) {
        state.SetIterationTime(secondsToFirstSamples(capture));
    }
}
BENCHMARK(BM_StartToFirstSamples)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

} // namespace
} // namespace murla
