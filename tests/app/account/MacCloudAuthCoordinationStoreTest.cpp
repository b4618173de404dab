/*
 * Checks the JSON form of the shared sign-in state and the file lock that guards it, using real
 * files in temporary folders. The store's readState() and writeState() are called only inside
 * withExclusiveLock(), which creates the folder and the lock file when needed, runs the body,
 * hands on its result or exception and lets go of the lock. Whether the lock is held is probed
 * from outside through a second open of the lock file. The later tests put obstacles in the way of
 * the folder, the lock or the write.
 */
#include "app/account/MacCloudAuthCoordinationStore.hpp"

#include "base/Json.hpp"
#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <stdexcept>
#include <string>

namespace murla {
namespace {

using Status = MacCloudAuthCoordinationStatus;
using CoordinationError = MacCloudAuthCoordinationError;

// Whether some open file description holds a flock on the file right now.
bool coordinationLockIsHeld(const std::filesystem::path& file) {
    // A flock belongs to the open file description, so this fresh open conflicts even with a lock
    // taken by the same process. Without O_CREAT a missing lock file counts as not held, and the
    // probe does not create it.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // LOCK_NB makes the probe answer at once. If it wins the lock itself, the close below gives it
    // back. The result is taken before that close, which could change errno.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

mode_t coordinationModeOf(const std::filesystem::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    // Drops the file type bits and keeps the permissions together with setuid, setgid and sticky.
    return info.st_mode & 07777;
}

TEST(MacCloudAuthCoordinationStateTest, DecodesTheStateFileForm) {
    const auto minimal = decodeJson<MacCloudAuthCoordinationState>(
        R"({"generation":3,"status":"signedIn","unknown":[1]})");
    EXPECT_EQ(minimal,
              (MacCloudAuthCoordinationState{.generation = 3, .status = Status::signedIn}));

    const auto full = decodeJson<MacCloudAuthCoordinationState>(
        R"({"generation":18446744073709551615,"status":"signedOut","leaseOwner":"a",)"
        R"("leaseExpiry":"2026-03-01T12:00:05Z","rotationID":"r","baseRefreshID":"b"})");
    // 18446744073709551615 is 2^64 - 1. It fits neither a signed 64-bit integer nor, exactly, a
    // double, so the number has to stay unsigned both ways.
    EXPECT_EQ(full.generation, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(full.leaseExpiry, parseIso8601Strict("2026-03-01T12:00:05Z"));
    EXPECT_EQ(encodeJson(toJson(full)),
              R"({"generation":18446744073709551615,"status":"signedOut","leaseOwner":"a",)"
              R"("leaseExpiry":"2026-03-01T12:00:05Z","rotationID":"r","baseRefreshID":"b"})");
    EXPECT_EQ(encodeJson(toJson(minimal)), R"({"generation":3,"status":"signedIn"})");

    // Status names are case-sensitive, generation and status are required, and a generation must
    // be a non-negative whole number, not a string holding one.
    for (const char* bad : {
             R"({"generation":1,"status":"signedin"})",
             R"({"generation":1})",
             R"({"status":"signedIn"})",
             R"({"generation":-1,"status":"signedIn"})",
             R"({"generation":1.5,"status":"signedIn"})",
             R"({"generation":"1","status":"signedIn"})",
             R"({"generation":1,"status":"signedIn","leaseExpiry":"soon"})",
             R"([1])",
         }) {
        EXPECT_THROW(decodeJson<MacCloudAuthCoordinationState>(bad), DecodingError) << bad;
    }
}

TEST(MacCloudAuthCoordinationStoreTest, LivesUnderTheDataFolderAndTouchesNothingUntilLocked) {
    test::TempDir dir;
    const auto store =
        MacCloudAuthCoordinationStore::applicationSupport(AppPaths::underRoot(dir.path()));
    ASSERT_TRUE(store);
    const auto folder = AppPaths::underRoot(dir.path()).dataHome / "app.murla.Murla" / "cloud-auth";
    EXPECT_EQ(store->directoryURL(), folder);
    EXPECT_EQ(store->stateURL(), folder / "cloud-auth-state.json");
    EXPECT_EQ(store->lockURL(), folder / "cloud-auth-state.lock");
    EXPECT_FALSE(std::filesystem::exists(folder));

    AppPaths unresolved = AppPaths::underRoot(dir.path());
    // An empty data folder yields no store at all, not one with a relative path.
    unresolved.dataHome.clear();
    EXPECT_FALSE(MacCloudAuthCoordinationStore::applicationSupport(unresolved));
}

TEST(MacCloudAuthCoordinationStoreTest, LockedReadsAndWritesKeepTheLockFileEmptyAndPrivate) {
    test::TempDir dir;
    MacCloudAuthCoordinationStore store(dir / "nested" / "cloud-auth");

    // Two folder levels are missing here, and locking creates them. A state file that does not
    // exist reads as none, not as an error.
    const auto missing = store.withExclusiveLock([&] {
        EXPECT_TRUE(coordinationLockIsHeld(store.lockURL()));
        return store.readState();
    });
    EXPECT_EQ(missing, std::nullopt);
    EXPECT_FALSE(coordinationLockIsHeld(store.lockURL()));
    EXPECT_EQ(coordinationModeOf(store.directoryURL()), 0700u);
    EXPECT_EQ(coordinationModeOf(store.lockURL()), 0600u);

    const MacCloudAuthCoordinationState state{
        .generation = 7, .status = Status::signedIn, .rotationID = "r"};
    store.withExclusiveLock([&] { store.writeState(state); });
    EXPECT_EQ(store.withExclusiveLock([&] { return store.readState(); }), state);
    EXPECT_EQ(test::readFileForTest(store.stateURL()),
              R"({"generation":7,"status":"signedIn","rotationID":"r"})");
    EXPECT_EQ(coordinationModeOf(store.stateURL()), 0600u);
    EXPECT_EQ(std::filesystem::file_size(store.lockURL()), 0u);
    EXPECT_EQ(coordinationModeOf(store.lockURL()), 0600u);
}

TEST(MacCloudAuthCoordinationStoreTest, ABodyThatThrowsReleasesTheLockAndNestingFailsAtOnce) {
    test::TempDir dir;
    MacCloudAuthCoordinationStore store(dir / "cloud-auth");

    // The body never returns, so its type is spelled out to go through the variant of the call
    // that yields a value.
    EXPECT_THROW(store.withExclusiveLock([]() -> int { throw std::runtime_error("body"); }),
                 std::runtime_error);
    EXPECT_FALSE(coordinationLockIsHeld(store.lockURL()));

    // A second store object on the same folder is the same lock.
    MacCloudAuthCoordinationStore sameFolder(dir / "cloud-auth");
    const int result = store.withExclusiveLock([&] {
        try {
            // A blocking flock on a second description would wait forever for the outer body,
            // which cannot end before this call does. The store reports EDEADLK instead.
            sameFolder.withExclusiveLock([] {});
            ADD_FAILURE() << "a nested lock was granted";
        } catch (const CoordinationError& error) {
            EXPECT_EQ(error,
                      CoordinationError(CoordinationError::Case::couldNotAcquireLock, EDEADLK));
        }
        EXPECT_TRUE(coordinationLockIsHeld(store.lockURL())) << "the failed inner call released";
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_NO_THROW(sameFolder.withExclusiveLock([] {}));
}

TEST(MacCloudAuthCoordinationStoreTest, LockAndFolderFailuresAreReportedApart) {
    test::TempDir dir;
    // A folder where the lock file should be: it cannot be opened for writing.
    MacCloudAuthCoordinationStore blocked(dir / "blocked");
    std::filesystem::create_directories(blocked.lockURL());
    bool bodyRan = false;
    try {
        blocked.withExclusiveLock([&] { bodyRan = true; });
        ADD_FAILURE() << "locked a folder";
    } catch (const CoordinationError& error) {
        EXPECT_EQ(error, CoordinationError(CoordinationError::Case::couldNotOpenLock, EISDIR));
    }
    EXPECT_FALSE(bodyRan);

    // A file where the folder should be: the file system's own error, no lock error.
    test::writeFileForTest(dir / "file", "x");
    MacCloudAuthCoordinationStore underFile(dir / "file" / "cloud-auth");
    try {
        underFile.withExclusiveLock([&] { bodyRan = true; });
        ADD_FAILURE() << "created a folder inside a file";
    } catch (const CoordinationError&) {
        // Handlers are tried in order, so a lock error lands here even if it also counts as a
        // std::system_error.
        ADD_FAILURE() << "a folder failure reported as a lock failure";
    } catch (const std::system_error&) {
    }
    EXPECT_FALSE(bodyRan);
}

TEST(MacCloudAuthCoordinationStoreTest, AnUnwritableStateKeepsTheOldFile) {
    test::TempDir dir;
    FailingFileSystem files(RealFileSystem::shared());
    MacCloudAuthCoordinationStore store(dir / "cloud-auth", files);
    const MacCloudAuthCoordinationState first{.generation = 1, .status = Status::signedIn};
    store.withExclusiveLock([&] { store.writeState(first); });

    files.failOperation(FileOperation::writeAtomic);
    // The write error passes out through withExclusiveLock(), and the lock is free again, or the
    // read below could not take it. It must find generation 1, not 2 or a damaged file.
    EXPECT_THROW(store.withExclusiveLock(
                     [&] { store.writeState({.generation = 2, .status = Status::signedOut}); }),
                 std::system_error);
    EXPECT_EQ(store.withExclusiveLock([&] { return store.readState(); }), first);
}

} // namespace
} // namespace murla
