// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/linux/QtMainThread.hpp"

#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"
#include "base/async/TaskHandle.hpp"
#include "support/desktop/DesktopTarget.hpp"

#include <QCoreApplication>
#include <QTimer>

// After Qt: Xlib's macros (None, Bool, Status) would break its headers.
#include "platform/linux/X11Clipboard.hpp"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

using namespace murla;
using namespace std::chrono_literals;

namespace {

class QtMainThreadTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QCoreApplication::instance() == nullptr) {
            static int argc = 1;
            static char name[] = "murla-tests";
            static char* argv[] = {name, nullptr};
            static QCoreApplication app(argc, argv);
        }
    }

    // Runs the event loop until `done`, with a generous guard so a broken executor fails the
    // test instead of hanging it.
    static void runUntil(const std::function<bool()>& done) {
        const auto giveUp = std::chrono::steady_clock::now() + 20s;
        while (!done() && std::chrono::steady_clock::now() < giveUp) {
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
                                            50);
        }
        ASSERT_TRUE(done()) << "the event loop never ran the work";
    }
};

TEST_F(QtMainThreadTest, WorkRunsLaterOnTheMainThreadInPostingOrder) {
    QtMainThread main;
    std::vector<int> order;
    std::atomic<bool> fromOtherThreadOnMain{false};
    EXPECT_TRUE(main.isCurrent());
    main.post([&] { order.push_back(1); });
    main.post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "work ran inside post";

    std::thread other([&] {
        EXPECT_FALSE(main.isCurrent());
        main.post([&] {
            fromOtherThreadOnMain = main.isCurrent();
            order.push_back(3);
        });
    });
    other.join();
    runUntil([&] { return order.size() == 3; });
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
    EXPECT_TRUE(fromOtherThreadOnMain);
}

TEST_F(QtMainThreadTest, DelayedWorkRunsInDueOrderNotBeforeItsTime) {
    QtMainThread main;
    std::mutex mutex;
    std::vector<std::pair<int, Executor::TimePoint>> ran;
    auto record = [&](int id) {
        return [&, id] {
            std::lock_guard lock(mutex);
            ran.emplace_back(id, main.now());
        };
    };
    // A due time is known to lie between the clock's readings around its post, plus the delay.
    struct Due {
        Executor::TimePoint earliest;
        Executor::TimePoint latest;
    };
    std::map<int, Due> due;
    auto postAfter = [&](int id, Executor::Duration delay) {
        const auto before = main.now();
        main.postAfter(delay, record(id));
        const auto after = main.now();
        std::lock_guard lock(mutex);
        due[id] = Due{before + delay, after + delay};
    };
    // The other thread is running before the first post, so the second one, though posted later,
    // is due first unless that thread is held up for longer than the two delays differ.
    std::binary_semaphore go{0};
    std::thread other([&] {
        go.acquire();
        postAfter(20, 20ms);
    });
    postAfter(60, 60ms);
    go.release();
    other.join();
    main.postAfter(0ms, record(0));
    // The loop comes late, when both delays have passed: they still run in due order.
    std::this_thread::sleep_until(std::max(due[20].latest, due[60].latest));
    runUntil([&] {
        std::lock_guard lock(mutex);
        return ran.size() == 3;
    });
    ASSERT_EQ(ran.size(), 3U);
    EXPECT_EQ(ran[0].first, 0);
    for (std::size_t i = 1; i < ran.size(); ++i) {
        const int id = ran[i].first;
        EXPECT_GE(ran[i].second, due[id].earliest) << id << " ran before its time";
        if (i > 1) {
            const int previous = ran[i - 1].first;
            EXPECT_LE(due[previous].earliest, due[id].latest)
                << previous << " ran before " << id << ", which was due earlier";
        }
    }
}

Task<int> sleepsOnTheMainThread(QtMainThread& main, bool& resumedOnMain) {
    co_await sleepFor(10ms);
    resumedOnMain = main.isCurrent();
    co_return 7;
}

TEST_F(QtMainThreadTest, TasksSleepAndResumeOnTheEventLoop) {
    QtMainThread main;
    bool resumedOnMain = false;
    auto handle = spawn(main, sleepsOnTheMainThread(main, resumedOnMain));
    runUntil([&] { return handle.isDone(); });
    EXPECT_EQ(handle.result(), 7);
    EXPECT_TRUE(resumedOnMain);
}

TEST_F(QtMainThreadTest, WorkPendingWhenTheExecutorGoesIsDropped) {
    bool ran = false;
    {
        QtMainThread main;
        main.post([&] { ran = true; });
        main.postAfter(5ms, [&] { ran = true; });
    }
    QTimer::singleShot(30ms, [] {});
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    std::this_thread::sleep_for(40ms);
    QCoreApplication::processEvents(QEventLoop::AllEvents, 100);
    EXPECT_FALSE(ran);
}

} // namespace

namespace {

Task<bool> writeAndCount(X11Clipboard& clipboard, Executor& blocking) {
    co_return co_await runBlocking(blocking, [&] {
        const auto before = clipboard.changeCount();
        return clipboard.setString("hop") && clipboard.changeCount() > before;
    });
}

TEST_F(QtMainThreadTest, BlockingBackendCallsAreRefusedOnTheMainThreadAndTakeTheHop) {
    test::requireTestDesktop();
    QtMainThread main;
    X11Clipboard clipboard;
#ifndef NDEBUG
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(clipboard.changeCount(),
                 "X11Clipboard::changeCount can block and was called on the main thread");
#endif
    ThreadPool blocking(1);
    auto handle = spawn(main, writeAndCount(clipboard, blocking));
    runUntil([&] { return handle.isDone(); });
    EXPECT_TRUE(handle.result());
}

} // namespace
