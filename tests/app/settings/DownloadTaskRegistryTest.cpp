/*
 * Runs downloads as coroutines on a manual executor, so they progress only when a test advances
 * virtual time. start() registers a download under a key, a Gate lets it finish, and cancelling
 * makes it stop a little later, not at once. Downloads and completions write to one shared log,
 * whose order shows what ended when and whether with an error.
 */
#include "app/settings/DownloadTaskRegistry.hpp"
#include "base/Clock.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace murla {
namespace {

// A download that waits until the test releases it, and notices cancellation while it waits.
struct Gate {
    bool released = false;
};

// Suspends for a millisecond of virtual time; unlike a sleep it does not end at a cancellation,
// so the download decides itself when to notice one.
struct NextTurn {
    ManualExecutor& main;
    // Suspends each time, so the waiting loop always gives the executor a chance to run other
    // work.
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const {
        main.postAfter(std::chrono::milliseconds(1), [handle] { detail::resumeCoroutine(handle); });
    }
    void await_resume() const noexcept {}
};

// The gate and name are taken by value, so they live as long as the coroutine; the executor and
// log are references and must outlive it. The gate is tested before cancellation, so a download
// already released finishes normally even if it was cancelled too.
Task<void> pendingDownload(ManualExecutor& main, std::shared_ptr<Gate> gate,
                           std::vector<std::string>& log, std::string name) {
    while (!gate->released) {
        if (isCancelled()) {
            log.push_back(name + " cancelled");
            // A late finish: the work goes on a little after noticing.
            co_await NextTurn{main};
            throw CancellationError();
        }
        co_await NextTurn{main};
    }
    log.push_back(name + " finished");
}

class DownloadTaskRegistryTest : public ::testing::Test {
protected:
    ManualClock clock;
    ManualExecutor main{&clock};
    std::shared_ptr<DownloadTaskRegistry> registry = DownloadTaskRegistry::make(main);
    std::vector<std::string> log;

    void start(const std::string& key, const std::shared_ptr<Gate>& gate, const std::string& name) {
        registry->start(
            key, pendingDownload(main, gate, log, name), [this, name](std::exception_ptr error) {
                log.push_back(name + (error ? " completion after error" : " completion"));
            });
    }
    // One step of 10 ms is longer than the 1 ms wait of NextTurn. Tests use six steps after a
    // cancellation, which leaves room for the late finish.
    void turn(int times = 3) {
        for (int i = 0; i < times; ++i) {
            main.advanceBy(std::chrono::milliseconds(10));
        }
    }
};

// Starting a second download under the same key cancels the first, which ends only after the
// second is registered. Its cleanup must therefore not remove the key just because the name
// matches, or cancelAll() would miss the second download.
TEST_F(DownloadTaskRegistryTest, ALateCancelledFinishKeepsItsSuccessorRegistered) {
    auto first = std::make_shared<Gate>();
    auto second = std::make_shared<Gate>();
    start("starter-pack", first, "first");
    turn();
    start("starter-pack", second, "second");
    turn(6);
    EXPECT_EQ(log, (std::vector<std::string>{"first cancelled", "first completion after error"}));
    EXPECT_TRUE(registry->contains("starter-pack")) << "the successor must stay tracked";

    // Closing the window still reaches the second download.
    registry->cancelAll();
    // The registry is empty as soon as cancelAll() returns, before the cancelled download has
    // noticed.
    EXPECT_TRUE(registry->empty());
    turn(6);
    EXPECT_EQ(log.back(), "second completion after error");
    EXPECT_EQ(log[2], "second cancelled");
}

TEST_F(DownloadTaskRegistryTest, AFinishedTaskLeavesAndCancelSaysWhetherAnythingRan) {
    auto gate = std::make_shared<Gate>();
    start("model-a", gate, "a");
    turn();
    // model-a is running but is not among the keys given, so nothing is cancelled and the answer
    // is false.
    EXPECT_FALSE(registry->cancel({"model-b", "update-all"}));
    gate->released = true;
    turn();
    EXPECT_FALSE(registry->contains("model-a"));
    EXPECT_EQ(log, (std::vector<std::string>{"a finished", "a completion"}));

    auto other = std::make_shared<Gate>();
    start("update-all", other, "all");
    turn();
    // One running key out of the two is enough for true.
    EXPECT_TRUE(registry->cancel({"model-b", "update-all"}));
    turn(6);
    EXPECT_FALSE(registry->contains("update-all"));
}

TEST_F(DownloadTaskRegistryTest, CompletionRunsAfterTheWindowAndItsRegistryAreGone) {
    auto gate = std::make_shared<Gate>();
    start("starter-pack", gate, "pack");
    turn();
    registry->cancelAll();
    // Drops the test's hold on the registry while the download is still winding down; the
    // completion must run all the same.
    registry.reset();
    turn(6);
    EXPECT_EQ(log, (std::vector<std::string>{"pack cancelled", "pack completion after error"}));
}

} // namespace
} // namespace murla
