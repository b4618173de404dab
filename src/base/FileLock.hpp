#pragma once

// An exclusive, blocking flock(2) on a lock file (created 0600, O_CLOEXEC), released when the
// object is destroyed, also during unwinding. A symbolic link where the lock file should be is
// never followed: opening it fails (ELOOP). Each FileLock opens its own file description, so two
// locks on one file exclude each other within a process as well as across processes.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

namespace murla {

// Which step failed, for callers that report the two apart.
class FileLockError : public std::system_error {
public:
    enum class Stage { open, lock };
    FileLockError(Stage stage, int error, const std::string& what)
        : std::system_error(error, std::generic_category(), what), stage_(stage) {}
    Stage stage() const { return stage_; }

private:
    Stage stage_;
};

class FileLock {
public:
    // Creates missing parent folders (0700; a failure there throws std::system_error). Throws
    // FileLockError when the lock file cannot be opened or locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    // Without waiting: the lock, or nothing when another open file description (in this process
    // or another) holds it. Creates the file and its folders like the constructor and throws
    // the same errors.
    static std::optional<FileLock> tryLock(const std::filesystem::path& lockFile);
    // The same on a file that must already exist (a file that is locked while it is written,
    // such as a recording): nothing when it is held elsewhere or missing; the file is opened
    // read-only and never created. Throws FileLockError for other failures.
    static std::optional<FileLock> tryLockExisting(const std::filesystem::path& file);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;

private:
    explicit FileLock(int lockedFd) : fd_(lockedFd) {}
    // Takes the lock on `fd` without waiting; closes it when the lock is held elsewhere.
    static std::optional<FileLock> tryOn(int fd, const std::filesystem::path& file);

    int fd_ = -1;
};

} // namespace murla
