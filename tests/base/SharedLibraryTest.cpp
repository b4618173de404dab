/*
 * Opens a system library by its soname, calls a function looked up in it, and checks that failures
 * carry the name at fault. The last test drives loadedOnce with two loader functions. Each loader
 * counts its own runs in a global, so the counters show how often loading was really tried.
 */
#include "base/SharedLibrary.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace murla {
namespace {

TEST(SharedLibrary, OpensALibraryByItsSonameAndCallsOneOfItsFunctions) {
    const SharedLibrary library("libm.so.6");
    auto* cube = library.function<double(double)>("cbrt");
    EXPECT_DOUBLE_EQ(cube(27.0), 3.0);
    EXPECT_NE(library.path().find("libm.so.6"), std::string::npos) << library.path();
}

TEST(SharedLibrary, AMissingLibraryOrSymbolIsAnErrorThatNamesIt) {
    struct Case {
        std::string library;
        const char* symbol;
        std::string named;
    };
    // The first case already throws in the constructor, so its symbol is never looked up; the
    // second opens the library and throws at the lookup.
    for (const Case& c : {Case{"libmurla-no-such-library.so.1", "cbrt", "libmurla-no-such-library"},
                          Case{"libm.so.6", "murla_no_such_symbol", "murla_no_such_symbol"}}) {
        try {
            const SharedLibrary library(c.library);
            (void)library.function<void()>(c.symbol);
            ADD_FAILURE() << c.library << " " << c.symbol << " did not fail";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find(c.named), std::string::npos) << error.what();
        }
    }
}

// The outcome of loadedOnce is kept per loader function for later callers, so a second test using
// the same loader would not start from a count of zero.
int missingLoads = 0;
int presentLoads = 0;

struct Present {
    std::shared_ptr<SharedLibrary> file;
};

Present loadMissing() {
    ++missingLoads;
    return {std::make_shared<SharedLibrary>("libmurla-no-such-library.so.1")};
}

Present loadPresent() {
    ++presentLoads;
    return {std::make_shared<SharedLibrary>("libm.so.6")};
}

TEST(SharedLibrary, IsLoadedByTheFirstCallerOnlyAndAFailureIsGivenAgainWithoutATry) {
    for (int call = 0; call < 2; ++call) {
        try {
            (void)loadedOnce<loadMissing>();
            ADD_FAILURE() << "a missing library loaded";
        } catch (const std::runtime_error& error) {
            EXPECT_NE(std::string(error.what()).find("libmurla-no-such-library"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(missingLoads, 1);

    const Present& first = loadedOnce<loadPresent>();
    const Present& second = loadedOnce<loadPresent>();
    // Equal addresses show that both calls return one stored object, not two equal copies.
    EXPECT_EQ(&first, &second);
    EXPECT_EQ(presentLoads, 1);
}

} // namespace
} // namespace murla
