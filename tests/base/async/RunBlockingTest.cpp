/*
 * Checks runBlocking, which runs a callable on a pool thread while the task stays suspended, then
 * resumes the task on the executor it came from. Values and exceptions travel back through the
 * await, and cancellation travels the other way, to the work. The test thread drives the
 * ManualExecutor with runUntil where it has to wait for a real pool thread.
 */
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace murla;

namespace {

// Filled in partly on the pool thread and partly after the hop, and read once the task is done.
// workSawCancellation starts as true so that the test fails if the work never writes it.
struct HopRecord {
    std::thread::id workThread;
    std::thread::id resumedThread;
    Executor* resumedExecutor = nullptr;
    bool workSawCancellation = true;
};

Task<int> hopToPool(ThreadPool& pool, HopRecord& record) {
    const int value = co_await runBlocking(pool, [&] {
        record.workThread = std::this_thread::get_id();
        record.workSawCancellation = isCancelled();
        return 41;
    });
    // This part runs after the hop, so it must see the thread that drives the executor and not the
    // pool thread.
    record.resumedThread = std::this_thread::get_id();
    record.resumedExecutor = currentExecutor();
    co_return value + 1;
}

TEST(RunBlocking, RunsOnThePoolAndResumesOnTheOriginatingExecutor) {
    ManualExecutor executor;
    ThreadPool pool(2);
    HopRecord record;
    auto handle = spawn(executor, hopToPool(pool, record));
    executor.runUntil([&] { return handle.isDone(); });

    // The work returned 41 and the coroutine added 1 after resuming, so 42 shows that both halves
    // ran.
    EXPECT_EQ(handle.result(), 42);
    EXPECT_NE(record.workThread, std::this_thread::get_id());
    EXPECT_EQ(record.resumedThread, std::this_thread::get_id());
    EXPECT_EQ(record.resumedExecutor, &executor);
    EXPECT_FALSE(record.workSawCancellation);
}

Task<void> hopThatThrows(ThreadPool& pool) {
    co_await runBlocking(pool, [] { throw std::runtime_error("disk full"); });
}

TEST(RunBlocking, ExceptionOfTheWorkComesBackToTheTask) {
    ManualExecutor executor;
    ThreadPool pool(1);
    auto handle = spawn(executor, hopThatThrows(pool));
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), std::runtime_error);
}

// Work that runs until it is told to stop, the way a long decode watches its token.
Task<int> waitsForStop(ThreadPool& pool, std::promise<void>& started, bool& sawCancelled) {
    // A callable that takes a stop_token is given one that follows the cancellation of the task.
    co_return co_await runBlocking(pool, [&](std::stop_token stop) {
        started.set_value();
        std::mutex mutex;
        std::condition_variable_any wake;
        std::unique_lock lock(mutex);
        // The predicate is always false and nobody notifies, so only a stop request can end this
        // wait.
        wake.wait(lock, stop, [] { return false; });
        sawCancelled = isCancelled();
        // Throws on the pool thread, and the exception comes back through the await as the result
        // of the task. The return below it only gives the lambda its int type.
        checkCancellation();
        return 0;
    });
}

TEST(RunBlocking, CancellationDuringTheHopReachesTheWorkThroughItsToken) {
    ManualExecutor executor;
    ThreadPool pool(1);
    std::promise<void> started;
    bool sawCancelled = false;
    auto handle = spawn(executor, waitsForStop(pool, started, sawCancelled));
    executor.runUntilIdle();
    // Cancelling before the work is running could keep it from starting at all, which is the case
    // of the last test. This wait makes sure that the cancel lands in the middle of the hop.
    started.get_future().wait();

    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), CancellationError);
    EXPECT_TRUE(sawCancelled);
}

// The task cancels its own handle, so it reaches the hop already cancelled.
Task<int> cancelsItselfThenHops(ThreadPool& pool, const TaskHandle<int>& self, bool& workRan) {
    self.cancel();
    co_return co_await runBlocking(pool, [&workRan] {
        workRan = true;
        return 1;
    });
}

TEST(RunBlocking, CancelledTaskDoesNotStartTheWork) {
    ManualExecutor executor;
    ThreadPool pool(1);
    bool workRan = false;
    TaskHandle<int> handle;
    // The task holds a reference to this handle, which is assigned only when spawn returns. The
    // test relies on the body first running in runUntilIdle, when the handle already refers to the
    // task, and the handle must outlive it.
    handle = spawn(executor, cancelsItselfThenHops(pool, handle, workRan));
    // Running to idle is enough here, since no pool work is started that would have to be waited
    // for.
    executor.runUntilIdle();

    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.result(), CancellationError);
    EXPECT_FALSE(workRan);
}

} // namespace
