#include "base/async/TaskHandle.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/SerialQueue.hpp"
#include "base/async/Sleep.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace murla;
using namespace std::chrono_literals;

namespace {

// A refresh that takes a while and counts how often it really ran.
Task<std::string> slowRefresh(int& runs, bool fail) {
    ++runs;
    co_await sleepFor(5s);
    if (fail) {
        throw std::runtime_error("refresh failed");
    }
    co_return "session-" + std::to_string(runs);
}

Task<std::string> caller(TaskHandle<std::string> shared) {
    co_return co_await shared;
}

TEST(TaskHandle, ThreeCallersShareOneRun) {
    for (const bool fail : {false, true}) {
        SCOPED_TRACE(fail ? "failing refresh" : "successful refresh");
        ManualExecutor executor;
        int runs = 0;
        const auto refresh = spawn(executor, slowRefresh(runs, fail));
        std::vector<TaskHandle<std::string>> callers;
        for (int i = 0; i < 3; ++i) {
            callers.push_back(spawn(executor, caller(refresh)));
        }
        executor.runAll();

        EXPECT_EQ(runs, 1);
        for (const auto& each : callers) {
            ASSERT_TRUE(each.isDone());
            if (fail) {
                EXPECT_THROW(each.result(), std::runtime_error);
            } else {
                EXPECT_EQ(each.result(), "session-1");
            }
        }
        // A caller arriving after the end gets the same outcome without a new run.
        auto late = spawn(executor, caller(refresh));
        executor.runAll();
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(late.isDone(), true);
    }
}

TEST(TaskHandle, CancelledCallerStopsWaitingWhileTheTaskGoesOnForOthers) {
    ManualExecutor executor;
    int runs = 0;
    const auto refresh = spawn(executor, slowRefresh(runs, false));
    auto impatient = spawn(executor, caller(refresh));
    auto patient = spawn(executor, caller(refresh));
    executor.advanceBy(1s);

    impatient.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(impatient.isDone());
    EXPECT_THROW(impatient.result(), CancellationError);
    EXPECT_FALSE(refresh.isCancelled());
    EXPECT_FALSE(patient.isDone());

    executor.runAll();
    EXPECT_EQ(patient.result(), "session-1");
}

Task<bool> hopsAndComesBack(SerialQueue& queue, ThreadPool& pool) {
    const bool onPool = co_await runBlocking(pool, [&] { return pool.isWorkerThread(); });
    co_return onPool&& queue.isCurrent();
}

TEST(TaskHandle, TaskOnARealQueueResumesThereAndCanBeWaitedFor) {
    ThreadPool pool(2);
    SerialQueue queue("async-test");
    std::vector<TaskHandle<bool>> handles;
    for (int i = 0; i < 8; ++i) {
        handles.push_back(spawn(queue, hopsAndComesBack(queue, pool)));
    }
    for (const auto& handle : handles) {
        EXPECT_TRUE(handle.wait());
    }
}

} // namespace
