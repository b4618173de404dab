#pragma once

// An exclusive, blocking flock(2) on a lock file (created 0600, O_CLOEXEC), released when the
// object is destroyed, also during unwinding. Each FileLock opens its own file description, so two
// locks on one file exclude each other within a process as well as across processes.

#include <filesystem>

namespace murla {

class FileLock {
public:
    // Creates missing parent folders (0700). Throws std::system_error when the lock file cannot
    // be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

private:
    int fd_ = -1;
};

} // namespace murla
