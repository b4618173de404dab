// Where a real selection shows on screen, read through the accessibility backend, for placing the
// review panel beside it.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/review/RewritePreviewPanelPlacement.hpp"
#include "app/review/RewritePreviewSelectionAnchor.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Workspace.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

using namespace murla;
using namespace murla::test;

namespace {

bool centreInside(const PanelRect& inner, const ScreenRect& outer) {
    const auto c = inner.center();
    return c.x >= outer.x && c.x <= outer.x + outer.width && c.y >= outer.y &&
           c.y <= outer.y + outer.height;
}

class SelectionAnchorDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    ManualExecutor main;
    X11Workspace workspace{main};
    AtspiAccessibility accessibility{[this]() -> std::optional<pid_t> {
        auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    }};
};

TEST_F(SelectionAnchorDesktopTest, TheSelectedCharactersLieInsideTheTargetWindow) {
    for (const auto toolkit : {DesktopTarget::Toolkit::gtk, DesktopTarget::Toolkit::qt}) {
        SCOPED_TRACE(toolkit == DesktopTarget::Toolkit::gtk ? "gtk" : "qt");
        auto target = DesktopTarget::launch(toolkit, "Selection anchor");
        target->setText("Anchor the panel here");
        target->focus();
        target->select(7, 10);
        std::optional<AccessibleElement> focused;
        ASSERT_TRUE(pumpUntil(main, [&] {
            focused = accessibility.systemFocusedElement();
            return focused && accessibility.stringAttribute(*focused, "AXSelectedText") == "the";
        }));

        const auto anchor =
            RewritePreviewSelectionAnchorCapture::capture(accessibility, *focused, target->pid());
        ASSERT_TRUE(anchor);
        ASSERT_FALSE(anchor->exactRects.empty()) << anchor->diagnosticSummary();
        EXPECT_EQ(anchor->diagnosticSummary().rfind("source=exact_selection", 0), 0u);
        ASSERT_TRUE(anchor->focusedWindowRect);
        ASSERT_TRUE(anchor->focusedElementRect);
        const auto& window = *anchor->focusedWindowRect;
        const ScreenRect windowRect{window.x, window.y, window.width, window.height};
        for (const auto& rect : anchor->exactRects) {
            EXPECT_TRUE(centreInside(rect, windowRect)) << rect << " outside the window " << window;
        }
        // The last character is probed first: it lies right of the first.
        if (anchor->exactRects.size() == 2) {
            EXPECT_GT(anchor->exactRects[0].x, anchor->exactRects[1].x);
        }
    }
}

} // namespace
