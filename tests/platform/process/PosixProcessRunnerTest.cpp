#include "platform/linux/PosixProcessRunner.hpp"
#include "base/async/Task.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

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

TEST(PosixProcessRunner, StopTerminatesThenKills) {
    for (const char* script : {"exec sleep 30", "trap '' TERM; while true; do sleep 0.05; done"}) {
        SCOPED_TRACE(script);
        std::stop_source stop;
        auto running =
            std::async(std::launch::async, [&] { return shell(script, "/", stop.get_token()); });
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
        EXPECT_THROW(running.get(), CancellationError);
    }
    // Stopped before the launch: nothing starts.
    std::stop_source early;
    early.request_stop();
    test::TempDir dir;
    EXPECT_THROW(shell("touch started", dir.path(), early.get_token()), CancellationError);
    EXPECT_FALSE(std::filesystem::exists(dir / "started"));
}

} // namespace
} // namespace murla
