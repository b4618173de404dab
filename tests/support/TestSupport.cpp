/*
 * Gives tests a uniquely named scratch folder tied to an object's lifetime, and whole-file reads
 * and writes that report problems as test failures.
 */
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace murla::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murla-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern holds the real name only afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("could not create a temporary folder for a test");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // The error code overload keeps a failed cleanup from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string readFileForTest(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // ASSERT_TRUE needs a void function, so here the failure is recorded and the function still
    // returns.
    EXPECT_TRUE(in.good()) << "cannot read " << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void writeFileForTest(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out.good()) << "cannot write " << path;
    out << contents;
}

} // namespace murla::test
