#include "base/async/BlockingCheck.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <thread>

using namespace murla;

namespace {

// Where a flow stands when it would make its blocking call.
struct Answers {
    bool onMain = false;
    bool inPoolWork = true;
    bool inSameThreadWork = true;
};

Task<void> probe(ManualExecutor& main, ThreadPool& pool, ManualExecutor& sameThreadPool,
                 Answers& answers) {
    answers.onMain = wouldBlockMainThread(&main);
    answers.inPoolWork = co_await runBlocking(pool, [&] { return wouldBlockMainThread(&main); });
    // A test's blocking executor may share the main thread's OS thread: the hop still counts.
    answers.inSameThreadWork =
        co_await runBlocking(sameThreadPool, [&] { return wouldBlockMainThread(&main); });
}

TEST(BlockingCheck, ATaskOnTheMainExecutorWouldBlockItAndItsHopsWouldNot) {
    ManualExecutor main;
    ManualExecutor sameThreadPool;
    ThreadPool pool(1);
    Answers answers;
    auto handle = spawn(main, probe(main, pool, sameThreadPool, answers));
    // The pool's answer comes back from another thread; the same-thread hop needs its own turn.
    while (!handle.isDone()) {
        main.runUntilIdle();
        sameThreadPool.runUntilIdle();
        std::this_thread::yield();
    }
    handle.result();
    EXPECT_TRUE(answers.onMain);
    EXPECT_FALSE(answers.inPoolWork);
    EXPECT_FALSE(answers.inSameThreadWork);

    // Outside any task: the main executor's own thread, and no other.
    EXPECT_TRUE(wouldBlockMainThread(&main));
    bool fromOtherThread = true;
    std::thread([&] { fromOtherThread = wouldBlockMainThread(&main); }).join();
    EXPECT_FALSE(fromOtherThread);
    EXPECT_FALSE(wouldBlockMainThread(nullptr)) << "no thread is marked";
}

TEST(BlockingCheck, AMarkedThreadIsMainWhileTheMarkLives) {
    std::optional<MainThreadMark> mark;
    mark.emplace();
    EXPECT_TRUE(wouldBlockMainThread());
    bool fromOtherThread = true;
    std::thread([&] { fromOtherThread = wouldBlockMainThread(); }).join();
    EXPECT_FALSE(fromOtherThread);
    mark.reset();
    EXPECT_FALSE(wouldBlockMainThread());
}

TEST(BlockingCheckDeathTest, ABlockingCallOnTheMainThreadEndsTheProcessNamingTheMethod) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out without assertions";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MainThreadMark mark;
            checkMayBlock("Pasteboard::items");
        },
        "Pasteboard::items can block and was called on the main thread");
    ManualExecutor main;
    BlockingCallCheck check;
    check.check("SecretStore::lookup"); // not watching: nothing happens
    check.watch(&main);
    EXPECT_DEATH(check.check("SecretStore::lookup"),
                 "SecretStore::lookup can block and was called on the main thread");
    std::thread([&] { check.check("SecretStore::lookup"); }).join();
#endif
}

} // namespace
