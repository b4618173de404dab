// Runs every file of every fuzz corpus (seeds and kept crash reproducers) through its target, so
// a fault the fuzzer found once cannot come back unnoticed.

#include "FuzzTarget.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace murla::fuzz {

// Test names show the target's name, not its bytes.
void PrintTo(const Target& target, std::ostream* out) {
    *out << target.name;
}

namespace {

// Without the variable the corpus is looked for under the current directory.
std::filesystem::path corpusRoot() {
    const char* source = std::getenv("MURLA_TEST_SOURCE_DIR");
    return std::filesystem::path(source ? source : ".") / "fuzz" / "corpus";
}

// A missing folder gives an empty list rather than an exception, and the replay test turns that
// into a failure. Directory order is unspecified, so the sort makes each run take the files in the
// same order.
std::vector<std::filesystem::path> corpusFiles(const std::string& target) {
    std::vector<std::filesystem::path> files;
    const auto folder = corpusRoot() / target;
    if (std::filesystem::is_directory(folder)) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                files.push_back(entry.path());
            }
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened reads as empty.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class CorpusReplay : public testing::TestWithParam<Target> {};

TEST_P(CorpusReplay, EveryFileKeepsTheTargetsPromises) {
    const Target& target = GetParam();
    const auto files = corpusFiles(target.name);
    ASSERT_FALSE(files.empty()) << "no corpus in " << (corpusRoot() / target.name);
    for (const auto& file : files) {
        const std::string bytes = readAll(file);
        // Catching inside the loop reports the file by name and lets the remaining files run. A
        // crash, unlike an exception, still ends the process.
        try {
            target.entry(Input(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        } catch (const std::exception& error) {
            ADD_FAILURE() << file.filename() << ": " << error.what();
        } catch (...) {
            ADD_FAILURE() << file.filename() << ": an exception of an unknown type";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, CorpusReplay, testing::ValuesIn(targets()),
                         [](const testing::TestParamInfo<Target>& info) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only characters gtest accepts there.
                             return info.param.name;
                         });

// The replay goes from targets to folders, so it would miss a folder left behind by a renamed
// target. This test goes the other way, and a stray file directly under the root fails it too.
TEST(CorpusFolders, EachBelongsToATarget) {
    std::set<std::string> names;
    for (const auto& target : targets()) {
        // insert reports false in its second member when the name is already there.
        EXPECT_TRUE(names.insert(target.name).second) << "two targets named " << target.name;
    }
    for (const auto& entry : std::filesystem::directory_iterator(corpusRoot())) {
        EXPECT_TRUE(names.count(entry.path().filename().string()))
            << "corpus without a target: " << entry.path().filename();
    }
}

} // namespace
} // namespace murla::fuzz
