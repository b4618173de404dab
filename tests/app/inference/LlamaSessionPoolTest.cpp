// The session pool with stand-in hooks: which model is resident, when it is freed, and how
// errors and cancellation leave it.

#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/LocalTextModelRunnerError.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace murla {
namespace {

using Transition = LocalResidentTextModelTransition;

// Loads hand out numbered handles; every call is written down in order.
struct ScriptedRuntime {
    std::mutex mutex;
    std::vector<std::string> events;
    int nextHandle = 1;
    bool loadFails = false;
    bool loadThrows = false;
    // Cancel the flag while "reading the file", the way a user cancels a slow load.
    bool cancelWhileLoading = false;
    std::function<std::string(LocalInferenceCancellation&)> generate = [](auto&) {
        return std::string("answer");
    };
    std::vector<int> handles;

    void record(std::string event) {
        std::lock_guard lock(mutex);
        events.push_back(std::move(event));
    }
    std::vector<std::string> log() {
        std::lock_guard lock(mutex);
        return events;
    }

    LlamaLocalTextModelSessionPool::Hooks hooks() {
        handles.resize(16);
        return {
            [this] { record("init"); },
            [this](const std::string& path, const llama_model_params& params) -> llama_model* {
                record("load " + std::filesystem::path(path).filename().string());
                EXPECT_EQ(params.n_gpu_layers, 99);
                if (cancelWhileLoading) {
                    static_cast<LocalInferenceCancellation*>(params.progress_callback_user_data)
                        ->cancel();
                    if (!params.progress_callback(0.5F, params.progress_callback_user_data)) {
                        return nullptr;
                    }
                }
                if (loadThrows) {
                    throw std::runtime_error("reader crashed");
                }
                if (loadFails) {
                    return nullptr;
                }
                return reinterpret_cast<llama_model*>(
                    &handles[static_cast<std::size_t>(nextHandle++)]);
            },
            [this](llama_model* model) {
                record("free " + std::to_string(reinterpret_cast<int*>(model) - handles.data()));
            },
            [this](const LocalTextGenerationRequest&, llama_model*,
                   LocalInferenceCancellation& flag) {
                record("generate");
                return generate(flag);
            },
        };
    }
};

class SessionPoolTest : public ::testing::Test {
protected:
    SessionPoolTest() {
        test::writeFileForTest(dir / "a.gguf", "a");
        test::writeFileForTest(dir / "b.gguf", "b");
        std::filesystem::create_directory(dir / "sub");
    }

    LocalTextGenerationRequest request(const LocalModelRecord& model) const {
        LocalTextGenerationRequest request;
        request.text = "text";
        request.model = model;
        return request;
    }

    test::TempDir dir;
    ScriptedRuntime runtime;
    ManualClock clock;
    LocalInferenceCancellation flag;
    LocalModelRecord model = test::textModelRecord();
};

TEST_F(SessionPoolTest, LoadReuseAndReloadFreeTheOldModelFirst) {
    LlamaLocalTextModelSessionPool pool(std::nullopt, runtime.hooks(), clock);
    EXPECT_EQ(pool.warmUp(model, dir / "a.gguf", flag), Transition::load);
    EXPECT_EQ(pool.warmUp(model, dir / "sub/../a.gguf", flag), Transition::reuse);
    EXPECT_EQ(pool.rewrite(request(model), dir / "a.gguf", flag), "answer");

    struct Row {
        const char* name;
        LocalModelRecord model;
        const char* file;
    };
    const std::vector<Row> changes{
        {"another file", model, "b.gguf"},
        {"another version",
         test::textModelRecord("tiny-qwen", "qwen2.5", std::string(64, 'a'), "2"), "b.gguf"},
        {"another checksum",
         test::textModelRecord("tiny-qwen", "qwen2.5", std::string(64, 'c'), "2"), "b.gguf"},
    };
    for (const Row& row : changes) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(pool.warmUp(row.model, dir / row.file, flag), Transition::reload);
    }
    EXPECT_EQ(runtime.log(),
              (std::vector<std::string>{"init", "load a.gguf", "generate", "free 1", "init",
                                        "load b.gguf", "free 2", "init", "load b.gguf", "free 3",
                                        "init", "load b.gguf"}));
    EXPECT_EQ(pool.residentKey()->sha256, std::string(64, 'c'));
}

TEST_F(SessionPoolTest, LoadFailuresLeaveTheRightState) {
    LlamaLocalTextModelSessionPool pool(std::nullopt, runtime.hooks(), clock);
    pool.warmUp(model, dir / "a.gguf", flag);

    // A missing file changes nothing: the resident model stays.
    try {
        pool.warmUp(model, dir / "gone.gguf", flag);
        FAIL();
    } catch (const LocalTextModelRunnerError& error) {
        EXPECT_EQ(error.errorCase(), LocalTextModelRunnerError::Case::modelFileMissing);
        EXPECT_EQ(error.userMessage(),
                  "Local model file is missing: " + (dir / "gone.gguf").string() + ".");
    }
    EXPECT_TRUE(pool.residentKey().has_value());

    // A loader that returns nothing empties the pool.
    runtime.loadFails = true;
    try {
        pool.warmUp(model, dir / "b.gguf", flag);
        FAIL();
    } catch (const LocalTextModelRunnerError& error) {
        EXPECT_EQ(error.userMessage(), "Murla could not load local model tiny-qwen.");
    }
    EXPECT_FALSE(pool.residentKey().has_value());

    // A load that died half way leaves the key without a model: the next request for it reports
    // the slot, then a fresh request loads again.
    runtime.loadFails = false;
    runtime.loadThrows = true;
    EXPECT_THROW(pool.warmUp(model, dir / "a.gguf", flag), std::runtime_error);
    runtime.loadThrows = false;
    try {
        pool.warmUp(model, dir / "a.gguf", flag);
        FAIL();
    } catch (const LocalTextModelRunnerError& error) {
        EXPECT_EQ(error.errorCase(), LocalTextModelRunnerError::Case::residentSlotUnavailable);
    }
    EXPECT_EQ(pool.warmUp(model, dir / "a.gguf", flag), Transition::load);
}

TEST_F(SessionPoolTest, CancellationIsReportedAsSuchAndDecidesWhatStays) {
    LlamaLocalTextModelSessionPool pool(std::nullopt, runtime.hooks(), clock);

    // While loading: the progress hook answers "stop", the pool ends empty, no load failure.
    runtime.cancelWhileLoading = true;
    EXPECT_THROW(pool.warmUp(model, dir / "a.gguf", flag), CancellationError);
    EXPECT_FALSE(pool.residentKey().has_value());
    runtime.cancelWhileLoading = false;

    // Already cancelled: nothing is touched.
    const auto before = runtime.log().size();
    EXPECT_THROW(pool.rewrite(request(model), dir / "a.gguf", flag), CancellationError);
    EXPECT_EQ(runtime.log().size(), before);

    // During generation: the text is dropped, the model stays.
    LocalInferenceCancellation during;
    runtime.generate = [](LocalInferenceCancellation& current) {
        current.cancel();
        return std::string("late answer");
    };
    EXPECT_THROW(pool.rewrite(request(model), dir / "a.gguf", during), CancellationError);
    EXPECT_TRUE(pool.residentKey().has_value());

    // A generation error passes through unchanged and the model stays.
    LocalInferenceCancellation fresh;
    runtime.generate = [](LocalInferenceCancellation&) -> std::string {
        throw LocalTextModelRunnerError::decodeFailed();
    };
    EXPECT_THROW(pool.rewrite(request(model), dir / "a.gguf", fresh), LocalTextModelRunnerError);
    EXPECT_TRUE(pool.residentKey().has_value());
}

TEST_F(SessionPoolTest, IdleIntervalChangesFreeOrKeepTheModel) {
    LlamaLocalTextModelSessionPool pool(3600.0, runtime.hooks(), clock);
    pool.warmUp(model, dir / "a.gguf", flag);

    // Ten minutes idle, then the interval grows to two hours: re-armed from now, still resident.
    clock.advance(std::chrono::minutes(10));
    pool.updateIdleUnloadInterval(7200.0);
    EXPECT_TRUE(pool.residentKey().has_value());
    // No interval: nothing ever unloads it for idleness.
    pool.updateIdleUnloadInterval(std::nullopt);
    clock.advance(std::chrono::hours(100));
    EXPECT_TRUE(pool.residentKey().has_value());
    // An interval shorter than the time since the last use frees it at once.
    pool.updateIdleUnloadInterval(60.0);
    EXPECT_FALSE(pool.residentKey().has_value());
    EXPECT_EQ(runtime.log().back(), "free 1");

    // Intervals that are not numbers or absurdly long are held to sane values.
    for (double odd : {std::nan(""), -5.0, std::numeric_limits<double>::infinity(), 1e300}) {
        pool.updateIdleUnloadInterval(odd);
        pool.warmUp(model, dir / "a.gguf", flag);
    }
    pool.unloadNow();
    EXPECT_FALSE(pool.residentKey().has_value());
}

TEST_F(SessionPoolTest, UnloadWaitsForTheRunningGenerationAndNothingEntersFromTheQueue) {
    std::promise<void> started;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    runtime.generate = [&](LocalInferenceCancellation&) {
        started.set_value();
        released.wait();
        runtime.record("generated");
        return std::string("done");
    };
    LlamaLocalTextModelSessionPool pool(std::nullopt, runtime.hooks(), clock);
    auto running = std::async(std::launch::async,
                              [&] { return pool.rewrite(request(model), dir / "a.gguf", flag); });
    started.get_future().wait();
    pool.unloadNow();
    release.set_value();
    EXPECT_EQ(running.get(), "done");
    // The query queues behind the unload, so the log is complete once it answers: a free made
    // while the generation ran would sit between its two entries.
    EXPECT_FALSE(pool.residentKey().has_value());
    const auto log = runtime.log();
    EXPECT_EQ(std::vector<std::string>(log.end() - 3, log.end()),
              (std::vector<std::string>{"generate", "generated", "free 1"}));

    // A request made from the queue itself would wait for itself: it is refused.
    runtime.generate = [&](LocalInferenceCancellation& current) {
        return pool.rewrite(request(model), dir / "a.gguf", current);
    };
    EXPECT_THROW(pool.rewrite(request(model), dir / "a.gguf", flag), std::logic_error);
}

TEST_F(SessionPoolTest, RewriterLinksTheCallersCancellationToTheFlag) {
    std::promise<void> started;
    runtime.generate = [&](LocalInferenceCancellation& current) {
        started.set_value();
        while (!current.isCancelled()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return std::string("dropped");
    };
    LlamaLocalTextModelSessionPool pool(std::nullopt, runtime.hooks(), clock);
    ManualExecutor executor;
    // Declared after the executor it posts back to, so it is joined before the executor goes.
    ThreadPool workers(1);
    LlamaLocalTextModelRewriter rewriter(4096, 1024, 2048, pool, workers);

    auto handle =
        spawn(executor, rewriter.rewrite("text", test::fixAction(), model, dir / "a.gguf", {}, {}));
    executor.runUntilIdle();
    started.get_future().wait();
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), CancellationError);
    EXPECT_TRUE(pool.residentKey().has_value());

    runtime.generate = [](LocalInferenceCancellation&) { return std::string("fine"); };
    EXPECT_EQ(
        test::runTask(rewriter.rewrite("text", test::fixAction(), model, dir / "a.gguf", {}, {})),
        (LocalTextModelRewriteResult{"fine", "tiny-qwen"}));
    EXPECT_THROW(LlamaLocalTextModelRewriter(0, 1024, 2048, pool, workers), std::invalid_argument);
}

} // namespace
} // namespace murla
