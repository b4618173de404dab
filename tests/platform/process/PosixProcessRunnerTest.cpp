#include "platform/linux/PosixProcessRunner.hpp"
#include "base/async/BlockingCheck.hpp"
#include "base/async/Task.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <future>
#include <thread>

namespace murla {
namespace {

ProcessResult shell(const std::string& script, const std::filesystem::path& directory = "/",
                    std::stop_token stop = {}) {
    PosixProcessRunner runner(std::chrono::milliseconds(200));
    return runner.run("/bin/sh", {"-c", script}, directory, stop);
}

TEST(PosixProcessRunner, OutputsStatusesInputAndFolder) {
    test::TempDir dir;
    EXPECT_EQ(shell("printf out; printf err >&2; exit 3"), (ProcessResult{3, "out", "err"}));
    EXPECT_EQ(shell("cat; pwd", dir.path()).standardOutput, dir.path().string() + "\n");
    // A death by signal is a failure, never success.
    EXPECT_EQ(shell("kill -9 $$").exitCode, 128 + 9);
    // Both pipes are drained while the program runs: a megabyte on each does not stall it.
    const ProcessResult big = shell("head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2");
    EXPECT_EQ(big.standardOutput.size(), 1048576U);
    EXPECT_EQ(big.standardError.size(), 1048576U);
    // The argument vector reaches the program as it is, with no shell in between.
    PosixProcessRunner runner;
    EXPECT_EQ(runner.run("/bin/echo", {"a b", "$HOME", ";"}, "/", {}).standardOutput,
              "a b $HOME ;\n");
    EXPECT_THROW(runner.run(dir / "missing", {}, "/", {}), std::system_error);
}

// The wait follows the child itself: closing its outputs early does not end it, and a background
// process that keeps them open after the child has gone does not prolong it.
TEST(PosixProcessRunner, TheWaitEndsWithTheChildNotWithItsOutputs) {
    test::TempDir dir;
    EXPECT_EQ(shell("printf early; exec >&- 2>&-; sleep 0.2; exit 4"),
              (ProcessResult{4, "early", ""}));
    const ProcessResult left =
        shell("sleep 30 & echo $! > lingering; printf done; exit 5", dir.path());
    std::ifstream lingering(dir / "lingering");
    pid_t pid = 0;
    if (lingering >> pid && pid > 0) {
        ::kill(pid, SIGKILL);
    }
    EXPECT_EQ(left.exitCode, 5);
    EXPECT_EQ(left.standardOutput, "done");
}

// Waits until the child has written its process id into `file`.
std::optional<pid_t> readyChild(const std::filesystem::path& file) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(file);
        pid_t pid = 0;
        if (in >> pid) {
            return pid;
        }
        std::this_thread::yield();
    }
    return std::nullopt;
}

TEST(PosixProcessRunner, StopTerminatesThenKills) {
    // The second child ignores SIGTERM before it says it is ready, so only the escalation to
    // SIGKILL can end it.
    for (const char* script : {"echo $$ > ready.tmp; mv ready.tmp ready; exec sleep 30",
                               "trap '' TERM; echo $$ > ready.tmp; mv ready.tmp ready; "
                               "while true; do sleep 0.05; done"}) {
        SCOPED_TRACE(script);
        test::TempDir dir;
        std::stop_source stop;
        auto running = std::async(std::launch::async,
                                  [&] { return shell(script, dir.path(), stop.get_token()); });
        const auto pid = readyChild(dir / "ready");
        ASSERT_TRUE(pid.has_value());
        stop.request_stop();
        if (running.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ::kill(*pid, SIGKILL);
            ADD_FAILURE() << "the stopped child was still running";
        }
        EXPECT_THROW(running.get(), CancellationError);
        // Reaped, not left behind.
        EXPECT_NE(::kill(*pid, 0), 0);
    }
    // Stopped before the launch: nothing starts.
    std::stop_source early;
    early.request_stop();
    test::TempDir dir;
    EXPECT_THROW(shell("touch started", dir.path(), early.get_token()), CancellationError);
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

TEST(PosixProcessRunnerDeathTest, StartingAChildOnTheMainThreadEndsTheProcess) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out without assertions";
#else
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            MainThreadMark mark;
            shell("true");
        },
        "PosixProcessRunner::run can block and was called on the main thread");
#endif
}

} // namespace
} // namespace murla
