#include "base/FileLock.hpp"

#include "base/FileSystem.hpp"
#include "base/FileWorkCheck.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace murla {

namespace {

// A link where the lock file should be is refused (ELOOP), never followed: a dangling one would
// otherwise create a file wherever it points.
int openLockFile(const std::filesystem::path& lockFile) {
    return ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
}

} // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) {
    // Another process may hold the lock for as long as it likes.
    checkFileWorkOffMainThread("FileLock");
    if (lockFile.has_parent_path()) {
        RealFileSystem::shared().createDirectories(lockFile.parent_path(), 0700);
    }
    // A fresh open file description per lock: flock conflicts between descriptions, so two
    // FileLock objects in one process exclude each other just like two processes do.
    fd_ = openLockFile(lockFile);
    if (fd_ < 0) {
        throw FileLockError(FileLockError::Stage::open, errno,
                            "cannot open lock file " + lockFile.string());
    }
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            const int error = errno;
            ::close(fd_);
            throw FileLockError(FileLockError::Stage::lock, error,
                                "cannot lock " + lockFile.string());
        }
    }
}

std::optional<FileLock> FileLock::tryOn(int fd, const std::filesystem::path& file) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) {
            continue;
        }
        ::close(fd);
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        throw FileLockError(FileLockError::Stage::lock, error, "cannot lock " + file.string());
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::tryLock(const std::filesystem::path& lockFile) {
    if (lockFile.has_parent_path()) {
        RealFileSystem::shared().createDirectories(lockFile.parent_path(), 0700);
    }
    const int fd = openLockFile(lockFile);
    if (fd < 0) {
        throw FileLockError(FileLockError::Stage::open, errno,
                            "cannot open lock file " + lockFile.string());
    }
    return tryOn(fd, lockFile);
}

std::optional<FileLock> FileLock::tryLockExisting(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) {
            return std::nullopt;
        }
        throw FileLockError(FileLockError::Stage::open, errno, "cannot open " + file.string());
    }
    return tryOn(fd, file);
}

FileLock::~FileLock() {
    // Closing the only descriptor of the description releases the lock.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

} // namespace murla
