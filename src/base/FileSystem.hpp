#pragma once

// File access behind an interface, so stores can be tested against failures that root cannot
// provoke with permissions. RealFileSystem does the work; tests wrap it in a double that makes
// named operations fail.
//
// Failures throw std::system_error carrying the errno of the failing call.

#include "base/Bytes.hpp"

#include <sys/types.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // Whole file as bytes in a string. A symbolic link is refused (ELOOP), never followed.
    virtual std::string readFile(const std::filesystem::path& path) = 0;
    // Temp file in the same folder (created with `mode` from the start, O_EXCL), write, fsync,
    // rename over `path`, fsync the folder. On failure the old file is untouched and the temp
    // file removed.
    virtual void writeAtomic(const std::filesystem::path& path, std::string_view contents,
                             mode_t mode = 0600) = 0;
    // Creates missing folders; new ones get `mode`. An existing folder keeps its mode.
    virtual void createDirectories(const std::filesystem::path& path, mode_t mode = 0700) = 0;
    // rename(2): same file system only.
    virtual void rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // rename, falling back to copy (to a temp beside the destination, fsync, rename) and delete
    // when the two paths are on different file systems (EXDEV).
    virtual void move(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    // Removes a file or an empty folder; a missing path is not an error (returns false).
    virtual bool remove(const std::filesystem::path& path) = 0;
    virtual void removeAll(const std::filesystem::path& path) = 0;
    virtual std::vector<std::filesystem::path> listDirectory(const std::filesystem::path& path) = 0;
    virtual void setPermissions(const std::filesystem::path& path, mode_t mode) = 0;

    // Queries never throw: a path that cannot be inspected reads as absent.
    virtual bool exists(const std::filesystem::path& path) = 0; // does not follow a final symlink
    virtual bool isDirectory(const std::filesystem::path& path) = 0;   // lstat: a symlink is not
    virtual bool isRegularFile(const std::filesystem::path& path) = 0; // lstat
    virtual bool isSymlink(const std::filesystem::path& path) = 0;
    virtual std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) = 0;
    virtual std::optional<mode_t> permissions(const std::filesystem::path& path) = 0;
    // Removes the temp files that writeAtomic calls on `path` left behind when their process died
    // (a write still in progress in another process keeps its file). Never throws: left-overs
    // only waste space.
    virtual void removeAbandonedTemps(const std::filesystem::path& /*path*/) {}
};

class RealFileSystem final : public FileSystem {
public:
    std::string readFile(const std::filesystem::path& path) override;
    void writeAtomic(const std::filesystem::path& path, std::string_view contents,
                     mode_t mode = 0600) override;
    // Like writeAtomic (a reader sees the old file or the whole new one, never a part), without
    // the two fsyncs: for a file that is read at once and worthless after a crash, such as a
    // child process's output to its parent.
    void replaceWithoutSync(const std::filesystem::path& path, std::string_view contents,
                            mode_t mode = 0600);
    void createDirectories(const std::filesystem::path& path, mode_t mode = 0700) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void move(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool remove(const std::filesystem::path& path) override;
    void removeAll(const std::filesystem::path& path) override;
    std::vector<std::filesystem::path> listDirectory(const std::filesystem::path& path) override;
    void setPermissions(const std::filesystem::path& path, mode_t mode) override;
    bool exists(const std::filesystem::path& path) override;
    bool isDirectory(const std::filesystem::path& path) override;
    bool isRegularFile(const std::filesystem::path& path) override;
    bool isSymlink(const std::filesystem::path& path) override;
    std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override;
    std::optional<mode_t> permissions(const std::filesystem::path& path) override;
    void removeAbandonedTemps(const std::filesystem::path& path) override;

    // The process-wide instance.
    static RealFileSystem& shared();

    // The cross-file-system half of move(): copies `from` to a temp file beside `to` (same
    // permission bits), fsyncs it, renames it over `to`, then deletes `from`. Regular files only.
    // Public so that it can be exercised where only one file system is at hand.
    static void moveByCopy(const std::filesystem::path& from, const std::filesystem::path& to);
};

// A fresh private (0700) work folder: under `runtimeDir` when given, else under `tempDir`
// (mkdtemp). Removed with its contents on destruction.
class PrivateTempDir {
public:
    PrivateTempDir(const std::optional<std::filesystem::path>& runtimeDir,
                   const std::filesystem::path& tempDir);
    ~PrivateTempDir();
    PrivateTempDir(const PrivateTempDir&) = delete;
    PrivateTempDir& operator=(const PrivateTempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Creates a new file in the folder with O_CREAT|O_EXCL|O_NOFOLLOW, mode 0600, and returns its
    // path; an existing name throws.
    std::filesystem::path createFile(std::string_view name, std::string_view contents = {});

private:
    std::filesystem::path path_;
};

} // namespace murla
