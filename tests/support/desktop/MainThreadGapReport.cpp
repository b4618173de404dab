// Linked into every desktop test program: each case reports the longest gap between the turns of
// its main thread, and fails when the gap shows a freeze.

#include "support/desktop/DesktopTestSupport.hpp"

#include <cstdio>

namespace murla::test {
namespace {

class MainThreadGapReport : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override { mainThreadBeats().reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override {
        const auto gap = mainThreadBeats().longestGap();
        std::printf("[ main thread ] longest gap %lld ms\n", static_cast<long long>(gap.count()));
        EXPECT_LE(gap, kFreezeGap) << "the main thread froze";
    }
};

const bool registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new MainThreadGapReport);
    return true;
}();

} // namespace
} // namespace murla::test
