#include "base/SharedLibrary.hpp"

#include <gtest/gtest.h>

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

} // namespace
} // namespace murla
