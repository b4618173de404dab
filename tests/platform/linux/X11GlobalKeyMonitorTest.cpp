// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/linux/X11GlobalKeyMonitor.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

// Types keys through TestKeyboard and counts the monitor's Escape callbacks. The monitor is given
// the ManualExecutor, so the test pumps it before it reads the count.
class X11GlobalKeyMonitorTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    void settle() {
        // The condition is never true, so this pumps for the whole 150 ms and gives an unwanted
        // callback time to show.
        pumpUntil(
            main, [] { return false; }, 150ms);
    }

    ManualExecutor main;
    TestKeyboard keyboard;
};

TEST_F(X11GlobalKeyMonitorTest, ReportsEscapeOnlyAndOnlyWhileWatching) {
    X11GlobalKeyMonitor monitor(main);
    int escapes = 0;
    auto watch = monitor.watchEscape([&] { ++escapes; });
    ASSERT_NE(watch, nullptr);
    settle();

    // Other keys, modified or not, never leave the monitor.
    keyboard.tap(XK_a);
    keyboard.tap(XK_Return);
    keyboard.press(XK_Control_L);
    keyboard.tap(XK_c);
    keyboard.release(XK_Control_L);
    settle();
    EXPECT_EQ(escapes, 0);

    keyboard.tap(XK_Escape);
    ASSERT_TRUE(pumpUntil(main, [&] { return escapes == 1; }));
    settle();
    EXPECT_EQ(escapes, 1);

    // Dropping the handle ends the watch, so the next Escape must leave the count at 1.
    watch.reset();
    keyboard.tap(XK_Escape);
    settle();
    EXPECT_EQ(escapes, 1);
}

} // namespace
