// Tokens per second of the local rewriter on a generated model, against a plain greedy llama.cpp
// loop written here with the same model, prompt, limits and thread count. The difference is what
// our generation loop, pool queue and asynchronous front cost; the goal is at least 0.95x.
//
// Both sides run in this process on the same cores: it pins itself to the first of the processors
// it may use, as many as llama.cpp's default thread count, so a busy machine slows both alike.
// ggml's threads wait for each other by spinning, so give it processors nothing else keeps busy
// (taskset). Each side reports the median and the fastest of its repetitions (a 256-token answer
// each); the tokens-per-second ratio is the plain loop's time over the rewriter's.
//
//   taskset -c 4-7 build/release/bench/murla_local_rewriter_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

#include "app/inference/LlamaLocalTextModelRewriter.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "base/async/TaskHandle.hpp"
#include "support/models/TinyLlamaModel.hpp"

#include <benchmark/benchmark.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace murla;

constexpr std::int32_t kContext = 4096;
constexpr std::int32_t kBatch = 1024;
constexpr std::int32_t kAnswerTokens = 256;
const char* const kText = "the release is done but docs are messy and someone need to check them";

// Keeps this thread, and every thread it starts from now on, on the first `count` processors it
// may use.
void pinToProcessors(int count) {
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) {
        return;
    }
    cpu_set_t pinned;
    CPU_ZERO(&pinned);
    for (int cpu = 0; cpu < CPU_SETSIZE && count > 0; ++cpu) {
        if (CPU_ISSET(cpu, &allowed)) {
            CPU_SET(cpu, &pinned);
            --count;
        }
    }
    ::sched_setaffinity(0, sizeof pinned, &pinned);
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

struct Fixture {
    std::filesystem::path folder;
    std::filesystem::path modelPath;
    LocalModelRecord record;

    Fixture() {
        // Before any engine or pool thread exists, so that they all inherit it.
        pinToProcessors(llama_context_default_params().n_threads);
        char name[] = "/tmp/murla-bench-XXXXXX";
        folder = ::mkdtemp(name);
        modelPath = folder / "hello.gguf";
        test::TinyLlamaModel model;
        // Never ends its turn: every run generates exactly kAnswerTokens tokens.
        model.forcedToken = test::TinyLlamaModel::kHelloToken;
        model.write(modelPath);
        record.id = std::string("bench-hello");
        record.family = std::string("qwen2.5");
        record.version = std::string("1");
        record.sha256 = std::string(64, 'a');
    }
    ~Fixture() { std::filesystem::remove_all(folder); }

    static Fixture& shared() {
        static Fixture fixture;
        return fixture;
    }
};

void BM_PlainGreedyLoop(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    LlamaBackend::initialize();
    llama_model_params modelParams = llama_model_default_params();
    modelParams.n_gpu_layers = 99;
    llama_model* model = llama_model_load_from_file(fixture.modelPath.c_str(), modelParams);
    const llama_vocab* vocab = llama_model_get_vocab(model);

    WritingActionRequest action;
    const LocalRewritePrompt prompt =
        LocalRewritePromptBuilder::prompt(kText, action, std::nullopt);
    std::vector<llama_token> tokens;
    for (const auto& segment : prompt.chatSegments(preferredPromptTemplate("qwen2.5"))) {
        std::vector<llama_token> part(segment.text.size() + 8);
        const int count = llama_tokenize(
            vocab, segment.text.data(), static_cast<int>(segment.text.size()), part.data(),
            static_cast<int>(part.size()), segment.addSpecialPrefix, segment.parseSpecialTokens);
        tokens.insert(tokens.end(), part.begin(), part.begin() + count);
    }
    const int vocabularySize = llama_vocab_n_tokens(vocab);

    for (auto _ : state) {
        llama_context_params params = llama_context_default_params();
        params.n_ctx = kContext;
        params.n_batch = kBatch;
        llama_context* context = llama_init_from_model(model, params);
        llama_batch batch = llama_batch_init(kBatch, 0, 1);
        int last = 0;
        for (std::size_t start = 0; start < tokens.size(); start += kBatch) {
            const int count =
                static_cast<int>(std::min<std::size_t>(kBatch, tokens.size() - start));
            batch.n_tokens = count;
            for (int i = 0; i < count; ++i) {
                batch.token[i] = tokens[start + static_cast<std::size_t>(i)];
                batch.pos[i] = static_cast<llama_pos>(start) + i;
                batch.n_seq_id[i] = 1;
                batch.seq_id[i][0] = 0;
                batch.logits[i] = i == count - 1;
            }
            llama_decode(context, batch);
            last = count;
        }
        std::string answer;
        auto position = static_cast<llama_pos>(tokens.size());
        for (int generated = 0; generated < kAnswerTokens; ++generated) {
            const float* scores = llama_get_logits_ith(context, last - 1);
            llama_token choice = 0;
            for (llama_token token = 1; token < vocabularySize; ++token) {
                if (scores[token] > scores[choice]) {
                    choice = token;
                }
            }
            char piece[128];
            const int length = llama_token_to_piece(vocab, choice, piece, sizeof piece, 0, false);
            answer.append(piece, static_cast<std::size_t>(std::max(length, 0)));
            batch.n_tokens = 1;
            batch.token[0] = choice;
            batch.pos[0] = position++;
            batch.n_seq_id[0] = 1;
            batch.seq_id[0][0] = 0;
            batch.logits[0] = 1;
            llama_decode(context, batch);
            last = 1;
        }
        benchmark::DoNotOptimize(answer);
        llama_batch_free(batch);
        llama_free(context);
    }
    llama_model_free(model);
}

void BM_LocalRewriter(benchmark::State& state) {
    Fixture& fixture = Fixture::shared();
    LlamaLocalTextModelSessionPool pool(std::nullopt);
    ThreadPool workers(1);
    LlamaLocalTextModelRewriter rewriter(kContext, kBatch, kAnswerTokens, pool, workers);
    ManualExecutor executor;
    auto warm = spawn(executor, rewriter.warmUp(fixture.record, fixture.modelPath));
    executor.runUntil([&] { return warm.isDone(); });

    for (auto _ : state) {
        auto handle =
            spawn(executor, rewriter.rewrite(kText, WritingActionRequest{}, fixture.record,
                                             fixture.modelPath, std::nullopt, std::nullopt));
        executor.runUntil([&] { return handle.isDone(); });
        try {
            handle.result();
        } catch (const LocalTextModelRunnerError&) {
            // The forced model never ends its turn: the budget is spent by design.
        }
    }
}

BENCHMARK(BM_PlainGreedyLoop)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("fastest", fastest);
BENCHMARK(BM_LocalRewriter)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->ComputeStatistics("fastest", fastest);

} // namespace
