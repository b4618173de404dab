/*
 * Each round forks a child that keeps writing, kills it after a random delay, then reopens the
 * folder in the parent. The newest generation found is kept in `seen`, which is the floor for the
 * next check and sets where the next child starts. The folder is kept too, so later rounds build
 * on what earlier kills left.
 */
#include "CrashHarness.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <exception>
#include <random>
#include <thread>
#include <vector>

namespace murla::test {

namespace {

std::set<std::string> entriesBelow(const std::filesystem::path& folder) {
    std::set<std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_directory()) {
            entries.insert(entry.path().lexically_relative(folder).string());
        }
    }
    return entries;
}

} // namespace

void runCrashScenario(const CrashScenario& scenario, int kills, std::uint32_t seed) {
    TempDir temp;
    const std::filesystem::path folder = temp.path() / "store";
    std::filesystem::create_directories(folder);
    scenario.prepare(folder);
    std::int64_t seen = scenario.reopen(folder);

    std::mt19937 random(seed);
    // Up to a few milliseconds: long enough for several writes, short enough to land in one.
    std::uniform_int_distribution<int> delayMicroseconds(0, 4000);
    for (int round = 0; round < kills; ++round) {
        SCOPED_TRACE("round " + std::to_string(round) + ", seed " + std::to_string(seed));
        const pid_t child = ::fork();
        ASSERT_GE(child, 0) << "fork failed";
        if (child == 0) {
            // The child must leave through _exit: returning or unwinding from here would run the
            // parent's copied test stack, destructors and exit handlers a second time.
            try {
                scenario.write(folder, seen + 1);
            } catch (...) {
                ::_exit(3);
            }
            ::_exit(0);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delayMicroseconds(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // A child that ended through _exit was not signaled, so it fails here.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself, status " << status;

        std::int64_t found = 0;
        try {
            found = scenario.reopen(folder);
        } catch (const std::exception& error) {
            FAIL() << "the store does not open after a kill: " << error.what();
        }
        // With `seen` at 5 the child starts at 6; finding 5 is fine when the kill came early,
        // finding 4 is not.
        EXPECT_GE(found, seen) << "a completed write was lost";
        seen = std::max(seen, found);

        const auto expected = scenario.expectedEntries(folder);
        for (const auto& entry : entriesBelow(folder)) {
            EXPECT_TRUE(expected.count(entry)) << "left behind: " << entry;
        }
        if (testing::Test::HasFailure()) {
            return;
        }
    }
}

} // namespace murla::test
