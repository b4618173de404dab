/*
 * Exercises a queue that runs closures one after another on a thread of its own. Work goes in
 * through async, sync or asyncAfter, and the queue thread writes its findings into plain locals of
 * the test. Reading those is sound only once a sync, a future or the queue's destructor has made
 * the test thread wait. Promises serve as gates that hold the worker still, so the order of events
 * does not hang on timing.
 */
#include "base/async/SerialQueue.hpp"
#include "base/FileWorkCheck.hpp"
#include "base/MainThreadMark.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace murla;
using namespace std::chrono_literals;

namespace {

TEST(SerialQueue, RunsItemsInOrderOnItsOwnThread) {
    SerialQueue queue("serial-test");
    std::vector<int> order;
    std::thread::id first;
    std::thread::id last;
    for (int i = 0; i < 100; ++i) {
        queue.async([&, i] {
            if (i == 0) {
                first = std::this_thread::get_id();
            }
            last = std::this_thread::get_id();
            order.push_back(i);
        });
    }
    // Queued behind the 100 items, so its return also means that order, first and last are
    // complete and can be read without a lock.
    const bool onQueue = queue.sync([&] { return queue.isCurrent(); });

    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(order.size(), 100u);
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end()));
    EXPECT_EQ(first, last);
    EXPECT_NE(first, std::this_thread::get_id());
}

TEST(SerialQueue, SyncGivesValueOrException) {
    SerialQueue queue("serial-test");
    EXPECT_EQ(queue.sync([] { return 6 * 7; }), 42);
    EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("model failed"); }),
                 std::runtime_error);
}

TEST(SerialQueue, SyncFromTheQueueItselfIsRefused) {
    SerialQueue queue("serial-test");
    std::promise<std::string> outcome;
    queue.async([&] {
        try {
            // The inner item could run only after the outer one ends, and the outer one would be
            // waiting for it, so sync has to throw instead of blocking.
            queue.sync([] { return 1; });
            outcome.set_value("ran");
        } catch (const std::logic_error&) {
            outcome.set_value("refused");
        }
    });
    EXPECT_EQ(outcome.get_future().get(), "refused");
}

// The wait sits behind whatever the queue is busy with, so the running main thread may not make it.
TEST(SerialQueueDeathTest, SyncOnTheRunningMainThreadEndsTheProcessNamingIt) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out without assertions";
#else
    // The threadsafe style runs the test binary again for the death statement instead of only
    // forking, which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            SerialQueue queue("serial-test");
            MainThreadMark mark;
            MainThreadEventLoop loop;
            queue.sync([] { return 1; });
        },
        "SerialQueue::sync can block and was called on the main thread");
#endif
}

// The queue is held busy while the cancel happens, so the cancelled item is due, and ordered ahead
// of the kept one, by the time the worker looks again: a cancel that left it queued would run it.
TEST(SerialQueue, DelayedItemCancelledBeforeItFiresNeverRuns) {
    SerialQueue queue("serial-test");
    std::promise<void> release;
    queue.async([gate = release.get_future().share()] { gate.wait(); });
    bool cancelledRan = false;
    std::promise<void> keptRan;
    ScheduledWork cancelled = queue.asyncAfter(0ms, [&] { cancelledRan = true; });
    ScheduledWork kept = queue.asyncAfter(1ms, [&] { keptRan.set_value(); });

    EXPECT_TRUE(cancelled.cancel());
    EXPECT_FALSE(cancelled.cancel()) << "already removed";
    release.set_value();
    keptRan.get_future().wait();
    // The promise is set from inside the item, which may still be running here; cancel must return
    // false even then.
    EXPECT_FALSE(kept.cancel()) << "already ran";
    queue.sync([] {});
    EXPECT_FALSE(cancelledRan);
}

TEST(SerialQueue, DestructionFinishesQueuedWorkAndDropsPendingDelayedWork) {
    std::vector<int> ran;
    bool delayedRan = false;
    // Lives outside the block so that cancel can be called on it after the queue is destroyed.
    ScheduledWork delayed;
    {
        SerialQueue queue("serial-test");
        std::promise<void> release;
        auto gate = release.get_future().share();
        queue.async([gate] { gate.wait(); });
        for (int i = 0; i < 3; ++i) {
            queue.async([&ran, i] { ran.push_back(i); });
        }
        delayed = queue.asyncAfter(1h, [&] { delayedRan = true; });
        // Opened just before the destructor runs, which then has to finish the three numbered
        // items but must not wait an hour for the delayed one.
        release.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(delayedRan);
    EXPECT_FALSE(delayed.cancel()) << "the queue is gone";
}

} // namespace
