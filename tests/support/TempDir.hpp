#pragma once

#include <filesystem>
#include <string>

namespace murla::test {

// A fresh private folder under the system temp folder, removed with everything in it on
// destruction. Tests point AppPaths and stores at it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// Reads a whole file as bytes; fails the test when it cannot.
std::string readFileForTest(const std::filesystem::path& path);
// Writes a whole file (creating parent folders); fails the test when it cannot.
void writeFileForTest(const std::filesystem::path& path, const std::string& contents);

} // namespace murla::test
