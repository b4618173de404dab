#pragma once

#include "base/FileSystem.hpp"

#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// Names of the operations that can be made to fail.
enum class FileOperation {
    readFile,
    writeAtomic,
    createDirectories,
    rename,
    move,
    copy,
    remove,
    removeAll,
    listDirectory,
    setPermissions,
};

// Test double: forwards to `inner`, but throws std::system_error (EIO unless told otherwise) from
// the operations named in failOperation(). A failure can be limited to calls where the file name
// of one of the paths contains a fragment. A failing call does not reach `inner`.
class FailingFileSystem final : public FileSystem {
public:
    explicit FailingFileSystem(FileSystem& inner) : inner_(inner) {}

    void failOperation(FileOperation operation, std::string pathFragment = "", int error = EIO);
    void clearFailures();
    // How many times each operation was called (failed calls included).
    int callCount(FileOperation operation) const;
    // Runs `action` with the path at the start of every call of `operation`, before it reaches
    // `inner` (and outside the double's own lock), so a test can hold a caller at that point.
    // An empty action removes it.
    void beforeOperation(FileOperation operation,
                         std::function<void(const std::filesystem::path&)> action);

    std::string readFile(const std::filesystem::path& path) override;
    void writeAtomic(const std::filesystem::path& path, std::string_view contents,
                     mode_t mode = 0600) override;
    void createDirectories(const std::filesystem::path& path, mode_t mode = 0700) override;
    void rename(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void move(const std::filesystem::path& from, const std::filesystem::path& to) override;
    void copyFile(const std::filesystem::path& from, const std::filesystem::path& to) override;
    bool remove(const std::filesystem::path& path) override;
    void removeAll(const std::filesystem::path& path) override;
    std::vector<std::filesystem::path> listDirectory(const std::filesystem::path& path) override;
    void setPermissions(const std::filesystem::path& path, mode_t mode) override;
    bool exists(const std::filesystem::path& path) override { return inner_.exists(path); }
    bool isDirectory(const std::filesystem::path& path) override {
        return inner_.isDirectory(path);
    }
    bool isRegularFile(const std::filesystem::path& path) override {
        return inner_.isRegularFile(path);
    }
    bool isSymlink(const std::filesystem::path& path) override { return inner_.isSymlink(path); }
    std::optional<std::uint64_t> fileSize(const std::filesystem::path& path) override {
        return inner_.fileSize(path);
    }
    std::optional<mode_t> permissions(const std::filesystem::path& path) override {
        return inner_.permissions(path);
    }
    void removeAbandonedTemps(const std::filesystem::path& path) override {
        inner_.removeAbandonedTemps(path);
    }

private:
    struct Failure {
        FileOperation operation;
        std::string pathFragment;
        int error;
    };

    void check(FileOperation operation, const std::filesystem::path& path,
               const std::filesystem::path& other = {});

    FileSystem& inner_;
    mutable std::mutex mutex_;
    std::vector<Failure> failures_;
    std::vector<int> counts_ = std::vector<int>(16, 0);
    std::vector<std::function<void(const std::filesystem::path&)>> actions_ =
        std::vector<std::function<void(const std::filesystem::path&)>>(16);
};

} // namespace murla
