#include "base/async/FreezeDetector.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using std::chrono::milliseconds;

TEST(FreezeDetector, KeepsTheLongestGapBetweenBeatsAndNotTheTimeAtRest) {
    ManualClock clock;
    FreezeDetector detector(clock, [] { return milliseconds(0); });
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

// A machine busy with other programs keeps the thread waiting for a processor: that wait is
// no gap of the thread's own, whatever the load; what it ran or was blocked for still is.
TEST(FreezeDetector, LeavesOutTheTimeTheThreadWaitedForAProcessor) {
    ManualClock clock;
    milliseconds waited{0};
    FreezeDetector detector(clock, [&] { return milliseconds(waited); });
    detector.beat();
    // 3 s between two beats, 2.7 of them ready to run on a machine busy elsewhere.
    clock.advance(milliseconds(3000));
    waited += milliseconds(2700);
    detector.beat();
    EXPECT_EQ(detector.longestGap(), milliseconds(300));
    // 2.5 s between two beats that the thread itself spent.
    clock.advance(milliseconds(2500));
    detector.beat();
    EXPECT_EQ(detector.longestGap(), milliseconds(2500));
    // The wait before a rest is no part of the next gap.
    detector.rest();
    waited += milliseconds(9000);
    clock.advance(milliseconds(9000));
    detector.beat();
    clock.advance(milliseconds(2600));
    detector.beat();
    EXPECT_EQ(detector.longestGap(), milliseconds(2600));
}

} // namespace
} // namespace murla
