#include "app/popover/PopoverPlacement.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using popover_placement::opening;

TEST(PopoverPlacement, OpensBelowATopTrayAboveABottomOneAndInsideTheScreen) {
    const PopoverRect screen{0, 0, 1440, 900};
    EXPECT_EQ(opening(340, 200, {600, 0, 24, 24}, screen), (PopoverRect{441, 28, 340, 200}));
    EXPECT_EQ(opening(340, 200, {600, 876, 24, 24}, screen), (PopoverRect{441, 672, 340, 200}));
    EXPECT_EQ(opening(340, 200, {1420, 0, 20, 24}, screen).right(), 1440);
    EXPECT_EQ(opening(340, 200, {0, 0, 20, 24}, screen).x, 0);
}

} // namespace
} // namespace murla
