/*
 * Checks withDeadline, which races a task against a timer and gives either the outcome of the task
 * or DeadlineExceededError. Most of the races run purely on the virtual time of a ManualExecutor,
 * so hours pass at once. One test adds a real pool thread, to show that the caller hears of the
 * deadline only after the losing work has finished.
 */
#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>

using namespace murla;
using namespace std::chrono_literals;

namespace {

Task<int> answersAfter(Executor::Duration delay, int value) {
    co_await sleepFor(delay);
    co_return value;
}

Task<int> failsAtOnce() {
    throw std::runtime_error("bad request");
    // Never reached, but it makes this function a coroutine. Without it the exception would leave
    // the call itself instead of arriving through the awaited task.
    co_return 0;
}

TEST(WithDeadline, WorkThatWinsGivesItsOutcome) {
    ManualExecutor executor;
    auto fast = spawn(executor, withDeadline(answersAfter(1s, 7), 10s));
    auto failing = spawn(executor, withDeadline(failsAtOnce(), 10s));
    executor.runUntilIdle();
    ASSERT_TRUE(failing.isDone()) << "a failure needs no virtual time to arrive";
    EXPECT_THROW(failing.result(), std::runtime_error);

    executor.advanceBy(1s);
    ASSERT_TRUE(fast.isDone());
    EXPECT_EQ(fast.result(), 7);
    // The timers of both races are still queued; when they fire nothing changes.
    executor.runAll();
    EXPECT_EQ(fast.result(), 7);
}

// The sleep would last an hour, but cancelling it ends it at once, so the race is over as soon as
// the clock reaches 30 s.
TEST(WithDeadline, DeadlineCancelsCooperativeWork) {
    ManualExecutor executor;
    auto slow = spawn(executor, withDeadline(answersAfter(1h, 7), 30s));
    executor.advanceBy(30s);
    ASSERT_TRUE(slow.isDone());
    EXPECT_THROW(slow.result(), DeadlineExceededError);
    EXPECT_EQ(executor.now().time_since_epoch(), 30s);
}

// Work that, once started, cannot stop before a gate opens (a blocking call in progress).
Task<int> stuckUntilGateOpens(ThreadPool& pool, std::shared_future<void> gate,
                              std::atomic<bool>& ended) {
    auto waitForGate = [gate] {
        gate.wait();
        return 5;
    };
    const int value = co_await runBlocking(pool, waitForGate);
    // Set after the hop has come back, so it marks the end of the whole coroutine and not just of
    // the blocking call.
    ended = true;
    co_return value;
}

Task<bool> raceAndReport(ThreadPool& pool, std::shared_future<void> gate,
                         std::atomic<bool>& ended) {
    try {
        co_await withDeadline(stuckUntilGateOpens(pool, gate, ended), 2s);
    } catch (const DeadlineExceededError&) {
        // Reads the flag at the moment the error arrives. True means the work had ended by then;
        // false would mean that it was still using its references.
        co_return ended.load();
    }
    co_return false;
}

TEST(WithDeadline, DeadlineResultArrivesOnlyAfterTheLoserHasEnded) {
    ManualExecutor executor;
    ThreadPool pool(1);
    std::promise<void> gate;
    std::atomic<bool> ended{false};
    auto race = spawn(executor, raceAndReport(pool, gate.get_future().share(), ended));
    executor.runUntilIdle();
    // Five seconds is well past the 2 s limit, but the gate is closed, so the work cannot react to
    // being cancelled.
    executor.advanceBy(5s);
    EXPECT_FALSE(race.isDone()) << "the deadline passed, but the work is still running";

    gate.set_value();
    // The pool thread finishes in real time, which advancing the virtual clock cannot hurry, so
    // the executor has to wait for it.
    executor.runUntil([&] { return race.isDone(); });
    EXPECT_TRUE(race.result()) << "the loser had ended when the deadline error arrived";
}

// Neither the 1 h sleep nor the 2 h limit is due after one minute, so the error can only come from
// the cancel, and it is CancellationError, not the deadline's.
TEST(WithDeadline, CancellingTheCallerCancelsTheWork) {
    ManualExecutor executor;
    auto race = spawn(executor, withDeadline(answersAfter(1h, 7), 2h));
    executor.advanceBy(1min);
    race.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(race.isDone());
    EXPECT_THROW(race.result(), CancellationError);
}

} // namespace
