/*
 * Checks the ordering and virtual time of ManualExecutor, on which the sleeps of the other tests
 * rest. Ready work runs without moving time, while delayed work waits until the test advances the
 * clock past its due time. The first test posts plain callbacks; the rest go through sleepFor and
 * sleepUntil in spawned tasks.
 */
#include "base/Clock.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murla;
using namespace std::chrono_literals;

namespace {

// The 2 s items are posted around the 1 s one, so the order of posting and the order of due times
// differ.
TEST(ManualExecutor, RunsReadyWorkInOrderAndDelayedWorkByDueTime) {
    ManualExecutor executor;
    std::vector<std::string> order;
    executor.postAfter(2s, [&] { order.push_back("2s first"); });
    executor.postAfter(1s, [&] { order.push_back("1s"); });
    executor.postAfter(2s, [&] { order.push_back("2s second"); });
    executor.post([&] {
        order.push_back("ready a");
        executor.post([&] { order.push_back("posted by a"); });
    });
    executor.post([&] { order.push_back("ready b"); });

    // The count is three, not two, because work posted by a running item is run in the same call,
    // behind what was already queued.
    EXPECT_EQ(executor.runUntilIdle(), 3u);
    EXPECT_EQ(order, (std::vector<std::string>{"ready a", "ready b", "posted by a"}));
    EXPECT_EQ(executor.delayedCount(), 3u);

    executor.advanceBy(1500ms);
    EXPECT_EQ(order.back(), "1s");
    EXPECT_EQ(executor.now().time_since_epoch(), 1500ms);

    // Time goes from 1.5 s to 2.5 s and passes the 2 s mark, where two items are due together.
    // They run in the order they were posted.
    executor.advanceBy(1s);
    EXPECT_EQ(order, (std::vector<std::string>{"ready a", "ready b", "posted by a", "1s",
                                               "2s first", "2s second"}));
    EXPECT_EQ(executor.delayedCount(), 0u);
}

Task<int> tickEveryMinute(int& ticks, std::chrono::minutes total) {
    for (auto slept = 0min; slept < total; slept += 1min) {
        co_await sleepFor(1min);
        ++ticks;
    }
    co_return ticks;
}

// Each tick queues the next sleep only after waking, so a single advance must also run timers that
// were added while it was under way: 24 h in steps of 1 min gives 1440 ticks. The ManualClock
// passed in moves by the same amount.
TEST(ManualExecutor, DayOfVirtualTimeRunsAtOnceAndMovesTheClockAlong) {
    ManualClock clock;
    const Timestamp start = clock.now();
    ManualExecutor executor(&clock);
    int ticks = 0;
    auto handle = spawn(executor, tickEveryMinute(ticks, 24h));
    executor.advanceBy(24h);

    ASSERT_TRUE(handle.isDone());
    EXPECT_EQ(handle.result(), 24 * 60);
    EXPECT_EQ(executor.now().time_since_epoch(), 24h);
    EXPECT_EQ(clock.now() - start, 24h);
}

Task<void> sleepUntilThenLog(std::vector<std::string>& log, Executor::TimePoint when,
                             std::string name) {
    co_await sleepUntil(when);
    log.push_back(name);
}

TEST(ManualExecutor, SleepersWakeInDueOrder) {
    ManualExecutor executor;
    std::vector<std::string> log;
    const auto start = executor.now();
    auto late = spawn(executor, sleepUntilThenLog(log, start + 30s, "late"));
    auto early = spawn(executor, sleepUntilThenLog(log, start + 5s, "early"));
    // A due time in the past needs no advance: this sleeper finishes while the clock still stands
    // at the start.
    auto past = spawn(executor, sleepUntilThenLog(log, start - 5s, "already due"));

    executor.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"already due"});
    executor.advanceBy(10s);
    EXPECT_EQ(log, (std::vector<std::string>{"already due", "early"}));
    EXPECT_FALSE(late.isDone());
    // Runs the remaining timers by moving time to them and no further, so the clock ends at the
    // latest due time, 30 s.
    executor.runAll();
    EXPECT_EQ(log, (std::vector<std::string>{"already due", "early", "late"}));
    EXPECT_EQ(executor.now(), start + 30s);
}

Task<void> sleepsAnHour() {
    co_await sleepFor(1h);
}

TEST(ManualExecutor, SleepOfACancelledTaskEndsEarlyAndLateTimerIsHarmless) {
    ManualExecutor executor;
    auto handle = spawn(executor, sleepsAnHour());
    // Lets the task reach its sleep and spend one minute of the hour there, so the cancel meets a
    // suspended sleeper and not a task that has yet to start.
    executor.advanceBy(1min);
    handle.cancel();
    executor.runUntilIdle();
    ASSERT_TRUE(handle.isDone());
    EXPECT_THROW(handle.result(), CancellationError);

    // The timer of the abandoned sleep still fires later and must not resume anything.
    EXPECT_EQ(executor.delayedCount(), 1u);
    executor.runAll();
    EXPECT_THROW(handle.result(), CancellationError);
}

} // namespace
