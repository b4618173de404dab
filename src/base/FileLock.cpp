#include "base/FileLock.hpp"

#include "base/FileSystem.hpp"
#include "base/FileWorkCheck.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace murla {

FileLock::FileLock(const std::filesystem::path& lockFile) {
    // Another process may hold the lock for as long as it likes.
    checkFileWorkOffMainThread("FileLock");
    if (lockFile.has_parent_path()) {
        RealFileSystem::shared().createDirectories(lockFile.parent_path(), 0700);
    }
    // A fresh open file description per lock: flock conflicts between descriptions, so two
    // FileLock objects in one process exclude each other just like two processes do.
    fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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
