#include "base/async/FreezeDetector.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using std::chrono::milliseconds;

TEST(FreezeDetector, KeepsTheLongestGapBetweenBeatsAndNotTheTimeAtRest) {
    ManualClock clock;
    FreezeDetector detector(clock);
    // Nothing is measured before the first beat, nor from one beat alone.
    clock.advance(milliseconds(9000));
    detector.beat();
    EXPECT_EQ(detector.longestGap(), milliseconds(0));

    for (const int gap : {100, 2500, 100, 40}) {
        clock.advance(milliseconds(gap));
        detector.beat();
    }
    EXPECT_EQ(detector.longestGap(), milliseconds(2500));

    // A wait the owner chose is not a freeze; the beats after it count again.
    detector.rest();
    clock.advance(milliseconds(60000));
    detector.beat();
    clock.advance(milliseconds(3000));
    detector.beat();
    EXPECT_EQ(detector.longestGap(), milliseconds(3000));

    detector.reset();
    clock.advance(milliseconds(5000));
    detector.beat();
    clock.advance(milliseconds(250));
    detector.beat();
    EXPECT_EQ(detector.longestGap(), milliseconds(250));
    EXPECT_EQ(FreezeDetector::describe(detector.longestGap()), "longest main-thread gap 250 ms");
}

} // namespace
} // namespace murla
