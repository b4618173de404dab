/*
 * Covers how coroutine tasks start, hand on values and exceptions, and react to cancellation. A
 * Task does nothing until a parent awaits it or spawn gives it to an executor that is then driven.
 * The tests drive a ManualExecutor by hand: runUntilIdle runs what is ready, advanceBy and runAll
 * also move its virtual clock. Whatever ended a task, a CancellationError included, comes out of
 * its handle's result.
 */
#include "base/async/Task.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using namespace murla;
using namespace std::chrono_literals;

namespace {

Task<int> leaf(int value) {
    co_return value;
}

Task<int> failingLeaf() {
    throw std::runtime_error("leaf failed");
    // Never reached, but it makes the function a coroutine: the exception is thrown when the task
    // runs and goes to the awaiter, not to the code that calls failingLeaf.
    co_return 0;
}

Task<int> sumOfLeaves() {
    const int a = co_await leaf(20);
    const int b = co_await leaf(22);
    co_return a + b;
}

Task<std::string> catchesChildFailure() {
    try {
        co_await failingLeaf();
    } catch (const std::runtime_error& error) {
        co_return std::string("caught: ") + error.what();
    }
    co_return "not reached";
}

Task<int> passesChildFailureOn() {
    const int value = co_await failingLeaf();
    co_return value + 1;
}

// The name is taken by value because the body runs later, when a temporary string made at the call
// would be gone. The log is a reference and has to outlive the task.
Task<void> recordRun(std::vector<std::string>& log, std::string name) {
    log.push_back(name);
    co_return;
}

template <class T> TaskHandle<T> runToEnd(ManualExecutor& executor, Task<T> task) {
    auto handle = spawn(executor, std::move(task));
    executor.runAll();
    return handle;
}

TEST(Task, ValuesAndExceptionsCrossCoAwait) {
    ManualExecutor executor;
    EXPECT_EQ(runToEnd(executor, sumOfLeaves()).result(), 42);
    EXPECT_EQ(runToEnd(executor, catchesChildFailure()).result(), "caught: leaf failed");

    auto failed = runToEnd(executor, passesChildFailureOn());
    ASSERT_TRUE(failed.isDone());
    EXPECT_THROW(failed.result(), std::runtime_error);
}

TEST(Task, IsLazyAndAnUnstartedTaskIsFreedUnrun) {
    std::vector<std::string> log;
    {
        Task<void> never = recordRun(log, "never");
        EXPECT_TRUE(never.valid());
    }
    ManualExecutor executor;
    auto handle = spawn(executor, recordRun(log, "spawned"));
    // Speaks for both tasks: the first was destroyed without being started, the second is still
    // waiting for its executor.
    EXPECT_TRUE(log.empty()) << "a spawned task starts only when its executor runs";
    executor.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"spawned"});
    EXPECT_NO_THROW(handle.result());
}

Task<void> sleepsThenRecords(std::vector<std::string>& log, std::string name) {
    co_await sleepFor(1h);
    log.push_back(name);
}

Task<void> parentOfSleeper(std::vector<std::string>& log) {
    try {
        co_await sleepsThenRecords(log, "child woke");
    } catch (const CancellationError&) {
        log.push_back("child cancelled");
        log.push_back(isCancelled() ? "parent sees cancellation" : "parent missed it");
        // Passed on so that the handle ends as cancelled; if it were swallowed, the parent would
        // finish normally and result would not throw.
        throw;
    }
}

TEST(Task, CancellationReachesAwaitedChildren) {
    ManualExecutor executor;
    std::vector<std::string> log;
    auto handle = spawn(executor, parentOfSleeper(log));
    executor.advanceBy(10min);
    handle.cancel();
    executor.runUntilIdle();

    ASSERT_TRUE(handle.isDone()) << "the child's sleep ends early, without virtual time passing";
    EXPECT_THROW(handle.result(), CancellationError);
    EXPECT_EQ(log, (std::vector<std::string>{"child cancelled", "parent sees cancellation"}));
    EXPECT_EQ(executor.now().time_since_epoch(), 10min);
}

TEST(Task, CancelledBeforeStartNeverRuns) {
    ManualExecutor executor;
    std::vector<std::string> log;
    auto handle = spawn(executor, recordRun(log, "ran"));
    // The start is already queued, yet the body must not be entered, and the handle still has to
    // end with a CancellationError.
    handle.cancel();
    executor.runAll();

    EXPECT_TRUE(log.empty());
    EXPECT_THROW(handle.result(), CancellationError);
}

Task<int> checksCancellationBetweenSteps(int& steps) {
    for (;;) {
        checkCancellation();
        ++steps;
        co_await sleepFor(1s);
    }
}

TEST(Task, CheckCancellationThrowsOnlyOnceCancelled) {
    // With no task running there is nothing to cancel, so the check returns quietly and there is
    // no current executor.
    EXPECT_FALSE(isCancelled()) << "outside any task";
    EXPECT_NO_THROW(checkCancellation());
    EXPECT_EQ(currentExecutor(), nullptr);

    ManualExecutor executor;
    int steps = 0;
    auto handle = spawn(executor, checksCancellationBetweenSteps(steps));
    executor.advanceBy(2s);
    // The steps fall at 0 s, 1 s and 2 s, as a sleep that ends exactly at the new time is woken
    // too.
    EXPECT_EQ(steps, 3);
    EXPECT_FALSE(handle.isDone());
    handle.cancel();
    executor.runUntilIdle();
    EXPECT_THROW(handle.result(), CancellationError);
    // The cancel ends the sleep by an exception, which leaves the loop before a fourth step.
    EXPECT_EQ(steps, 3);
}

TEST(Task, ResultOfARunningTaskIsALogicError) {
    ManualExecutor executor;
    std::vector<std::string> log;
    auto handle = spawn(executor, sleepsThenRecords(log, "woke"));
    executor.runUntilIdle();
    // Asking too early counts as misuse and does the task no harm: once the clock has run on, the
    // same handle gives its result.
    EXPECT_THROW(handle.result(), std::logic_error);
    executor.runAll();
    EXPECT_NO_THROW(handle.result());
}

TEST(Task, StartDroppedByADyingExecutorEndsTheHandle) {
    std::vector<std::string> log;
    TaskHandle<void> handle;
    {
        ManualExecutor executor;
        // The executor is destroyed with the start still queued. The handle must end as cancelled
        // then, or whoever waited for it would wait for ever.
        handle = spawn(executor, recordRun(log, "ran"));
    }
    EXPECT_TRUE(log.empty());
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.result(), CancellationError);
}

} // namespace
