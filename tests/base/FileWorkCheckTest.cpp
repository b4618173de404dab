// File work that can wait, made on the main thread while its event loop runs, ends the process
// naming the call; the same work elsewhere, or before the loop, goes through.

#include "base/FileWorkCheck.hpp"
#include "base/FileLock.hpp"
#include "base/FileSystem.hpp"
#include "base/MainThreadMark.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace murla {
namespace {

// One blocking operation to run in a given folder. The name has to match the start of the message
// printed when the process ends, because the death test builds its pattern from it.
struct CheckedCall {
    const char* name;
    std::function<void(const std::filesystem::path&)> call;
};

// The lambdas refer to the shared file system object itself, not to a local copy, so they stay
// valid after this returns.
std::vector<CheckedCall> checkedCalls() {
    auto& files = RealFileSystem::shared();
    return {
        {"FileLock", [](const auto& dir) { FileLock lock(dir / "lock"); }},
        {"RealFileSystem::removeAll", [&files](const auto& dir) { files.removeAll(dir / "sub"); }},
        {"RealFileSystem::listDirectory", [&files](const auto& dir) { files.listDirectory(dir); }},
        {"RealFileSystem::removeAbandonedTemps",
         [&files](const auto& dir) { files.removeAbandonedTemps(dir / "file"); }},
        {"RealFileSystem::writeAtomic",
         [&files](const auto& dir) {
             // One byte over the threshold, the smallest write that is checked.
             files.writeAtomic(dir / "file", std::string(kLargeFileWrite + 1, 'x'));
         }},
    };
}

TEST(FileWorkCheckDeathTest, EachCheckedCallOnTheRunningMainThreadEndsTheProcessNamingIt) {
#ifdef NDEBUG
    GTEST_SKIP() << "the check is compiled out without assertions";
#else
    // In this style the child process runs the test binary anew instead of carrying on from a bare
    // fork, which matters once other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TempDir dir;
    std::filesystem::create_directory(dir / "sub");
    for (const CheckedCall& checked : checkedCalls()) {
        SCOPED_TRACE(checked.name);
        // The statement runs in the child, so the mark and the loop made there leave the parent's
        // state alone.
        EXPECT_DEATH(
            {
                MainThreadMark mark;
                MainThreadEventLoop loop;
                checked.call(dir.path());
            },
            std::string(checked.name) + " can block and was called on the main thread");
    }
#endif
}

TEST(FileWorkCheck, StartUpOtherThreadsAndSmallWritesGoThrough) {
    test::TempDir dir;
    MainThreadMark mark;
    for (const CheckedCall& checked : checkedCalls()) {
        SCOPED_TRACE(checked.name);
        // Made again before each call because removeAll deletes it; for the other calls it already
        // exists, which create_directory accepts.
        std::filesystem::create_directory(dir / "sub");
        // Before the event loop runs.
        checked.call(dir.path());
        std::filesystem::create_directory(dir / "sub");
        // Lives until the end of this round, so the next round's first call is again made with no
        // loop running.
        MainThreadEventLoop loop;
        // On another thread while it runs.
        std::thread([&] { checked.call(dir.path()); }).join();
    }
    MainThreadEventLoop loop;
    // Exactly the threshold size still passes on the main thread, so the limit is exclusive.
    RealFileSystem::shared().writeAtomic(dir / "small", std::string(kLargeFileWrite, 'x'));
    EXPECT_EQ(RealFileSystem::shared().fileSize(dir / "small"), kLargeFileWrite);
}

} // namespace
} // namespace murla
