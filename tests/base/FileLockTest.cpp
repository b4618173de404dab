/*
 * Exercises an exclusive lock on a file that is held for the lifetime of an object, moved between
 * objects, and contended for by processes and threads. A probe that opens the file separately
 * tells whether the lock is held. The contention tests share one critical section which counts
 * overlaps directly and also through lost updates to a counter file. The last test checks that a
 * symbolic link at the lock's path is refused.
 */
#include "base/FileLock.hpp"

#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

namespace murla {
namespace {

namespace fs = std::filesystem;

// Whether someone holds the lock, asked through a separate open file description.
bool isLocked(const fs::path& lockFile) {
    // Opened without O_CREAT, so asking never creates the file; one that can't be opened counts as
    // not locked.
    int fd = ::open(lockFile.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // flock belongs to the open file description, so this second open conflicts even with a lock
    // held by the same process. If the attempt succeeds instead, closing the descriptor gives the
    // lock straight back.
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return locked;
}

TEST(FileLockTest, HoldsUntilDestroyedEvenWhenTheBodyThrows) {
    test::TempDir dir;
    const fs::path lockFile = dir / "state" / "session.lock";
    {
        FileLock lock(lockFile);
        EXPECT_TRUE(isLocked(lockFile));
        struct stat info {};
        ASSERT_EQ(::stat(lockFile.c_str(), &info), 0);
        // The mask 07777 strips the file type and keeps the permission and special bits. The lock
        // has made both the file and its missing folder, private to the owner.
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        ASSERT_EQ(::stat(lockFile.parent_path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);

        // The lock passes to the new object without a gap, and the emptied one must not release
        // it.
        FileLock moved(std::move(lock));
        EXPECT_TRUE(isLocked(lockFile));
    }
    EXPECT_FALSE(isLocked(lockFile));

    EXPECT_THROW(
        {
            FileLock lock(lockFile);
            throw std::runtime_error("body failed");
        },
        std::runtime_error);
    EXPECT_FALSE(isLocked(lockFile));

    FileLock first(dir / "a.lock");
    FileLock second(dir / "b.lock");
    first = std::move(second); // releases a.lock, takes over b.lock
    EXPECT_FALSE(isLocked(dir / "a.lock"));
    EXPECT_TRUE(isLocked(dir / "b.lock"));

    // The path runs through session.lock, a regular file, so the folder it needs can't exist.
    EXPECT_THROW(FileLock(dir / "state" / "session.lock" / "x"), std::system_error);
}

constexpr int kRounds = 200;

// The critical section: a read-modify-write of a counter file with a yield in the middle, and a
// marker file that only one holder at a time may create. Returns the number of overlaps seen.
int contend(const fs::path& lockFile, const fs::path& counterFile, const fs::path& marker) {
    int overlaps = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Taken afresh each round and released at the end of the loop body, after the marker is
        // gone, so the next holder never finds a leftover.
        FileLock lock(lockFile);
        // O_EXCL makes creation fail if the marker exists, which means another holder is inside.
        int markerFd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (markerFd < 0) {
            ++overlaps;
        } else {
            ::close(markerFd);
        }
        int fd = ::open(counterFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        char buffer[32] = {};
        ssize_t got = ::pread(fd, buffer, sizeof buffer - 1, 0);
        // A new or empty counter file reads as zero bytes and counts from 0.
        int value = got > 0 ? std::stoi(std::string(buffer, static_cast<std::size_t>(got))) : 0;
        // Invites the other contender to run between the read and the write, where a broken lock
        // would lose an update.
        sched_yield();
        const std::string next = std::to_string(value + 1);
        // A failed write is counted too, so it can't pass unnoticed.
        if (::ftruncate(fd, 0) != 0 ||
            ::pwrite(fd, next.data(), next.size(), 0) != static_cast<ssize_t>(next.size())) {
            ++overlaps;
        }
        ::close(fd);
        ::unlink(marker.c_str());
    }
    return overlaps;
}

int readCounter(const fs::path& counterFile) {
    return std::stoi(test::readFileForTest(counterFile));
}

TEST(FileLockTest, TwoProcessesNeverOverlap) {
    test::TempDir dir;
    const fs::path lockFile = dir / "history.lock";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its exit status, since test failures recorded in its copy of
        // memory would not reach the parent.
        const int overlaps = contend(lockFile, dir / "counter", dir / "inside");
        ::_exit(overlaps == 0 ? 0 : 1);
    }
    const int overlaps = contend(lockFile, dir / "counter", dir / "inside");
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child saw an overlap";
    EXPECT_EQ(overlaps, 0);
    // 200 rounds from each side must give 400; a lost update leaves the count lower.
    EXPECT_EQ(readCounter(dir / "counter"), 2 * kRounds);
}

TEST(FileLockTest, TwoLocksInOneProcessNeverOverlap) {
    test::TempDir dir;
    const fs::path lockFile = dir / "history.lock";
    std::atomic<int> overlaps = 0;
    // Each call opens its own locks, so the threads compete just as processes do. Locals are
    // captured by reference, so both threads are joined before these go away.
    auto worker = [&] { overlaps += contend(lockFile, dir / "counter", dir / "inside"); };
    std::thread a(worker);
    std::thread b(worker);
    a.join();
    b.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(readCounter(dir / "counter"), 2 * kRounds);
}

// A link where the lock file should be, dangling or not, is refused and never followed: nothing
// is created or locked where it points.
TEST(FileLockTest, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    test::TempDir dir;
    test::writeFileForTest(dir / "existing", "kept");
    struct Case {
        const char* name;
        fs::path target;
    };
    for (const Case& c :
         {Case{"dangling", dir / "elsewhere" / "created"}, Case{"to a file", dir / "existing"}}) {
        SCOPED_TRACE(c.name);
        const fs::path lockFile = dir / "state" / (std::string(c.name) + ".lock");
        fs::create_directories(lockFile.parent_path());
        fs::create_directories(dir / "elsewhere");
        fs::create_symlink(c.target, lockFile);
        try {
            FileLock lock(lockFile);
            ADD_FAILURE() << "locked through the link";
        } catch (const FileLockError& error) {
            // ELOOP is what open reports when told not to follow a link and it meets one, so the
            // refusal comes before any locking.
            EXPECT_EQ(error.stage(), FileLockError::Stage::open);
            EXPECT_EQ(error.code().value(), ELOOP);
        }
        // The non-waiting variants throw here as well, so a link isn't mistaken for a lock that is
        // merely busy.
        EXPECT_THROW(FileLock::tryLock(lockFile), FileLockError);
        EXPECT_THROW(FileLock::tryLockExisting(lockFile), FileLockError);
        EXPECT_FALSE(fs::exists(dir / "elsewhere" / "created"));
        EXPECT_EQ(test::readFileForTest(dir / "existing"), "kept");
        EXPECT_FALSE(isLocked(dir / "existing"));
    }
}

} // namespace
} // namespace murla
