#pragma once

// Small checks shared by the store tests.

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <optional>

namespace murla::test {

// The permission bits of a file or folder (following a final symlink).
inline mode_t fileMode(const std::filesystem::path& path) {
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_mode & 0777;
}

// The case of the store error the call threw, or none when it returned.
template <class Error>
std::optional<typename Error::Case> errorCaseOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const Error& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

} // namespace murla::test
