/*
 * Follows one spawned task through the copies of its handle, by which others await it, cancel it
 * or block on it. The tests with a ManualExecutor move its virtual clock themselves, so hours of
 * sleep cost nothing; one test uses a real queue and thread pool instead. Cancelling a caller ends
 * that caller alone, while a shared task runs on for the rest.
 */
#include "base/async/TaskHandle.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/SerialQueue.hpp"
#include "base/async/Sleep.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using namespace murla;
using namespace std::chrono_literals;

namespace {

// A refresh that takes a while and counts how often it really ran.
Task<std::string> slowRefresh(int& runs, bool fail) {
    // Counted before the first suspension, so a run that later fails or is cancelled counts as
    // well.
    ++runs;
    co_await sleepFor(5s);
    if (fail) {
        throw std::runtime_error("refresh failed");
    }
    co_return "session-" + std::to_string(runs);
}

// The handle is taken by value, so the coroutine frame owns a copy that stays valid across the
// suspension.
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
        // Carries the clock past the 5 s sleep, so the refresh and its three callers have all
        // ended on return.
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
    // At 1 s both callers are waiting and the refresh has 4 s of its sleep left.
    executor.advanceBy(1s);

    impatient.cancel();
    // Runs what is ready without moving the clock, so the impatient caller has to end at 1 s, not
    // with the refresh at 5 s.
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
    // Checked after the await, so it holds only if the coroutine came back to its queue and did
    // not go on in the pool thread that ran the closure.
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
        // Blocks until the task ends, which also keeps the queue and pool alive while the
        // coroutines hold references to them.
        EXPECT_TRUE(handle.wait());
    }
}

} // namespace

namespace {

// The by-value pointer lives in the coroutine frame, so the int stays owned until that frame is
// destroyed.
Task<void> holdWhileAsleep(std::shared_ptr<int> held) {
    co_await sleepFor(1h);
    ++*held;
}

Task<void> holdWhileWaiting(std::shared_ptr<int> held, TaskHandle<void> other) {
    co_await other;
    ++*held;
}

} // namespace

// At quit nothing turns the executor's clock on: a task asleep before a retry, or waiting on such
// a task, would keep what its frame holds for ever unless it is cancelled and let unwind.
TEST(TaskHandle, CancellingTheUnfinishedTasksOfAnExecutorFreesWhatTheyHold) {
    ManualExecutor quitting;
    ManualExecutor other;
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> watch = held;
    const auto sleeper = spawn(quitting, holdWhileAsleep(held));
    const auto waiter = spawn(quitting, holdWhileWaiting(held, sleeper));
    const auto elsewhere = spawn(other, holdWhileAsleep(held));
    // From here the three coroutine frames are the only owners, so watch expires when the last of
    // them is gone.
    held.reset();
    quitting.runUntilIdle();
    other.runUntilIdle();
    EXPECT_EQ(unfinishedTaskCount(quitting), 2u);

    EXPECT_EQ(cancelUnfinishedTasks(quitting), 2u);
    // Gives the cancelled coroutines a turn to unwind; the clock stands still, so the hour of
    // sleep never passes.
    quitting.runUntilIdle();

    EXPECT_EQ(unfinishedTaskCount(quitting), 0u);
    EXPECT_THROW(sleeper.result(), CancellationError);
    EXPECT_THROW(waiter.result(), CancellationError);
    // Another executor's task is left alone.
    EXPECT_FALSE(elsewhere.isDone());
    EXPECT_EQ(unfinishedTaskCount(other), 1u);
    EXPECT_FALSE(watch.expired());

    cancelUnfinishedTasks(other);
    other.runUntilIdle();
    EXPECT_TRUE(watch.expired());
}
