/*
 * Checks where the popover window goes, in whole pixels, first when it opens next to its tray icon
 * and then when its content changes height while it is visible. The second step starts from the
 * rectangle the window already has and not from the tray, so several cases feed the result of
 * opening into whileShown.
 */
#include "app/popover/PopoverPlacement.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace murla {
namespace {

using popover_placement::opening;
using popover_placement::whileShown;

TEST(PopoverPlacement, OpensBelowATopTrayAboveABottomOneAndInsideTheScreen) {
    const PopoverRect screen{0, 0, 1440, 900};
    // The gap to the tray is 4: below a top tray the window starts at 0 + 24 + 4 = 28, and above a
    // bottom one, in the next line, at 876 - 4 - 200 = 672.
    EXPECT_EQ(opening(340, 200, {600, 0, 24, 24}, screen), (PopoverRect{441, 28, 340, 200}));
    EXPECT_EQ(opening(340, 200, {600, 876, 24, 24}, screen), (PopoverRect{441, 672, 340, 200}));
    EXPECT_EQ(opening(340, 200, {1420, 0, 20, 24}, screen).right(), 1440);
    EXPECT_EQ(opening(340, 200, {0, 0, 20, 24}, screen).x, 0);
}

// A status line (41 pixels) comes and goes while the popover shows, its tray along the top or
// along the bottom (the free area ends at the panel, 776).
TEST(PopoverPlacement, WhileShownTheTopEdgeStaysAndTheWindowNeverGetsShorter) {
    const PopoverRect screen{0, 0, 1280, 776};
    const PopoverRect topTray{600, 0, 24, 24};
    const PopoverRect bottomTray{600, 778, 24, 22};
    struct Case {
        const char* name;
        PopoverRect shown;
        int contentHeight;
        PopoverRect expected;
    };
    // With the tray at 778 the window opens at 778 - 4 - 253 = 521. Growing to 294 would end at
    // 815, past 776, so the top moves up to 776 - 294 = 482. Opened at 294 from the start it sits
    // at 480 and has no need to move.
    const std::vector<Case> cases{
        {"top tray, the line comes: the bottom edge goes down",
         opening(340, 253, topTray, screen),
         294,
         {441, 28, 340, 294}},
        {"top tray, the line goes: its room stays", {441, 28, 340, 294}, 253, {441, 28, 340, 294}},
        {"bottom tray, opened with the line, the line goes: nothing moves",
         opening(340, 294, bottomTray, screen),
         253,
         {441, 480, 340, 294}},
        {"bottom tray, the line comes back into its room: nothing moves",
         {441, 480, 340, 294},
         294,
         {441, 480, 340, 294}},
        {"bottom tray, opened without the line, the line comes: it would leave the free area, "
         "so it moves up as far as it must",
         opening(340, 253, bottomTray, screen),
         294,
         {441, 482, 340, 294}},
        {"the same height again: nothing moves", {441, 28, 340, 294}, 294, {441, 28, 340, 294}},
        {"taller than the free area: the top at the free area's top",
         {441, 480, 340, 294},
         900,
         {441, 0, 340, 900}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(whileShown(c.shown, c.contentHeight, screen), c.expected) << c.name;
    }
}

} // namespace
} // namespace murla
