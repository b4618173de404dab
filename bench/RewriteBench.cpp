// Throughput of the text algorithms that run on every writing action: the word diff of a
// selection against its rewrite, and the scan for links and addresses to shield.

#include "core/rewrite/DiffEngine.hpp"
#include "core/rewrite/ProtectedSpanPlaceholderPlan.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace murla;

std::string paragraphs(int count, bool revised) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += revised ? "The release is done, but the docs still need a review by "
                        : "release done but docs messy and need someone check by ";
        text += "friday. Write to team@example.com or see https://example.com/notes/" +
                std::to_string(i) + " for details.\n";
    }
    return text;
}

void BM_DiffWords(benchmark::State& state) {
    const std::string original = paragraphs(static_cast<int>(state.range(0)), false);
    const std::string revised = paragraphs(static_cast<int>(state.range(0)), true);
    for (auto _ : state) {
        benchmark::DoNotOptimize(DiffEngine::hunks(DiffEngine::diffWords(original, revised)));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(original.size()));
}
BENCHMARK(BM_DiffWords)->Arg(1)->Arg(10)->Arg(100);

void BM_ClassifyProtectedSpans(benchmark::State& state) {
    const std::string text = paragraphs(static_cast<int>(state.range(0)), false);
    for (auto _ : state) {
        benchmark::DoNotOptimize(classifyProtectedSpans(text));
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ClassifyProtectedSpans)->Arg(1)->Arg(10)->Arg(100);

} // namespace
