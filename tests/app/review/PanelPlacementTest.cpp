#include "app/review/RewritePreviewPanelPlacement.hpp"
#include "app/review/RewritePreviewSelectionAnchor.hpp"
#include "platform/fake/FakeAccessibility.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

namespace Placement = RewritePreviewPanelPlacement;

const PanelRect kScreen{0, 0, 1440, 900};
const std::vector<PanelScreen> kOneScreen{{kScreen, kScreen}};
const PanelSize kPanel{720, 360};

TEST(PanelPlacement, NormalisesAccessibilityRectanglesAgainstThePrimaryScreen) {
    EXPECT_EQ(Placement::normalizeAccessibilityRect({100, 100, 50, 20}, {kScreen}),
              (PanelRect{100, 780, 50, 20}));
    // The flipped form lands off every screen, its own centre on one: taken as it is.
    const std::vector<PanelRect> tall{{0, 0, 1440, 900}, {0, 900, 1440, 2000}};
    EXPECT_EQ(Placement::normalizeAccessibilityRect({10, 1500, 50, 20}, tall),
              (PanelRect{10, 1500, 50, 20}));
    EXPECT_EQ(Placement::normalizeAccessibilityRect({5000, 100, 50, 20}, {kScreen}), std::nullopt);
    EXPECT_EQ(Placement::normalizeAccessibilityRect({100, 100, 50, 20}, {}), std::nullopt);
}

TEST(PanelPlacement, FlipIsItsOwnInverseOverTwoScreenLayouts) {
    // Stacked screens, and a primary screen not at 0, 0 with a second one to its left.
    const std::vector<PanelRect> primaries{{0, 0, 1440, 900}, {1920, 200, 2560, 1440}};
    const std::vector<PanelRect> rects{
        {100, 100, 50, 20}, {-1800, 40, 300, 90}, {2000, 1500, 10, 10}};
    for (const auto& primary : primaries) {
        for (const auto& rect : rects) {
            EXPECT_EQ(Placement::flipped(Placement::flipped(rect, primary), primary), rect);
        }
        // The primary's own top edge (y down) is its top edge (y up).
        const PanelRect topStrip{primary.x, primary.y, 10, 1};
        EXPECT_EQ(Placement::flipped(topStrip, primary).maxY(), primary.maxY());
    }
}

TEST(PanelPlacement, WithoutAnAnchorThePanelGoesBelowTheFallbackPoint) {
    const PanelPoint fallback = Placement::deterministicFallbackPoint(kOneScreen);
    EXPECT_EQ(fallback, (PanelPoint{24, 836}));
    EXPECT_EQ(Placement::frame(std::optional<RewritePreviewSelectionAnchor>{}, kPanel, fallback,
                               kOneScreen),
              (PanelRect{24, 464, 720, 360}));
    EXPECT_EQ(Placement::frame(std::optional<PanelRect>{}, kPanel, fallback, kOneScreen),
              (PanelRect{24, 464, 720, 360}));
    // No screens at all: the 1440 by 900 default.
    EXPECT_EQ(Placement::deterministicFallbackPoint({}), (PanelPoint{24, 836}));
    EXPECT_EQ(Placement::frame(std::optional<PanelRect>{}, kPanel, {24, 836}, {}),
              (PanelRect{24, 464, 720, 360}));
}

TEST(PanelPlacement, FrameNearARectangle) {
    // Room above: 12 points above the anchor.
    EXPECT_EQ(Placement::frameNear({100, 200, 50, 20}, kPanel, kScreen),
              (PanelRect{100, 232, 720, 360}));
    // Near the top: below it.
    EXPECT_EQ(Placement::frameNear({100, 800, 50, 20}, kPanel, kScreen),
              (PanelRect{100, 428, 720, 360}));
    // Near the bottom of a short screen with no room either way: the bottom margin.
    const PanelRect shortScreen{0, 0, 1440, 500};
    EXPECT_EQ(Placement::frameNear({100, 100, 50, 20}, kPanel, shortScreen),
              (PanelRect{100, 12, 720, 360}));
    // Right edge: pulled in; a panel wider than the screen sits at the left margin.
    EXPECT_EQ(Placement::frameNear({1400, 200, 20, 20}, kPanel, kScreen).x, 1440 - 720 - 12);
    EXPECT_EQ(Placement::frameNear({600, 200, 20, 20}, {1500, 300}, kScreen).x, 12);
    // Taller than the visible frame: the bottom margin wins.
    EXPECT_EQ(Placement::frameNear({100, 100, 50, 20}, {720, 1000}, kScreen).y, 12);
}

TEST(PanelPlacement, ASelectionNearTheTopGetsAPanelNearTheTop) {
    // Accessibility y 40 is near the top of the screen: the panel belongs just below it, near the
    // top, not mirrored to the bottom.
    RewritePreviewSelectionAnchor anchor;
    anchor.exactRects = {{300, 40, 80, 18}};
    const auto placed = Placement::frame(
        anchor, kPanel, Placement::deterministicFallbackPoint(kOneScreen), kOneScreen);
    const PanelRect selection = Placement::flipped({300, 40, 80, 18}, kScreen); // y 842..860
    EXPECT_EQ(placed, (PanelRect{300, selection.minY() - 360 - 12, 720, 360}));
    EXPECT_GT(placed.maxY(), 450); // in the upper half

    // And one near the bottom gets a panel above it.
    anchor.exactRects = {{300, 850, 80, 18}};
    const auto low = Placement::frame(anchor, kPanel, {24, 836}, kOneScreen);
    EXPECT_EQ(low, (PanelRect{300, 50 + 12, 720, 360})); // 12 above the selection's top edge
}

TEST(PanelPlacement, PrefersTheProbedCharacterWithMoreRoom) {
    RewritePreviewSelectionAnchor anchor;
    // The last character (probed first) mid-screen, the first one near the top with the whole
    // screen below it.
    anchor.exactRects = {{600, 400, 10, 18}, {100, 20, 10, 18}};
    EXPECT_EQ(Placement::frame(anchor, kPanel, {24, 836}, kOneScreen).x, 100);
    // Equal room: the first probed wins.
    anchor.exactRects = {{600, 400, 10, 18}, {100, 400, 10, 18}};
    EXPECT_EQ(Placement::frame(anchor, kPanel, {24, 836}, kOneScreen).x, 600);
}

TEST(PanelPlacement, FallsBackToTheFocusedElementThenTheWindow) {
    RewritePreviewSelectionAnchor anchor;
    anchor.focusedElementRect = PanelRect{200, 300, 400, 100}; // window y 500..600
    auto placed = Placement::frame(anchor, kPanel, {24, 836}, kOneScreen);
    EXPECT_EQ(placed.x, 212);
    EXPECT_EQ(placed.y, 600 - 360 - 12); // below the element's top edge: no room above
    anchor.focusedElementRect.reset();
    anchor.focusedWindowRect = PanelRect{50, 500, 600, 300}; // window y 100..400
    placed = Placement::frame(anchor, kPanel, {24, 836}, kOneScreen);
    EXPECT_EQ(placed.x, 74);
    EXPECT_EQ(placed.y, 401 + 12); // above the 1 by 1 mark on the window's top edge
}

TEST(PanelPlacement, VisibleFrameAndRefreshKeepTheTopEdge) {
    const std::vector<PanelScreen> two{{{0, 0, 1440, 900}, {0, 0, 1440, 870}},
                                       {{1440, 0, 1920, 1080}, {1440, 40, 1920, 1040}}};
    EXPECT_EQ(Placement::visibleFrame({1500, 100, 720, 360}, two),
              (PanelRect{1440, 40, 1920, 1040}));
    EXPECT_EQ(Placement::visibleFrame({-5000, 100, 720, 360}, two), (PanelRect{0, 0, 1440, 870}));

    const PanelRect current{100, 400, 720, 300}; // top edge at 700
    EXPECT_EQ(Placement::refreshFrame(current, {720, 400}, kOneScreen),
              (PanelRect{100, 300, 720, 400}));
    // Growing past the bottom margin: held at the margin.
    EXPECT_EQ(Placement::refreshFrame(current, {720, 800}, kOneScreen).y, 12);
}

double fixedTextHeight(double height) {
    return height;
}

TEST(PanelSize, SizesByStyleAndStatus) {
    const auto measure = [](double height) {
        return
            [height](InlineRewriteDiffRepresentation, double) { return fixedTextHeight(height); };
    };
    RewritePreviewPanelSizeInputs inline500{true, true, DiffPreviewDisplayStyle::inlineDiff, false};
    const double unlimited = std::numeric_limits<double>::max();
    EXPECT_EQ(rewritePreviewPanelSize(inline500, unlimited, measure(500)), (PanelSize{720, 376}));
    inline500.hasStatusMessage = true;
    EXPECT_EQ(rewritePreviewPanelSize(inline500, unlimited, measure(500)), (PanelSize{720, 406}));
    // A short text: at least 250.
    inline500.hasStatusMessage = false;
    EXPECT_EQ(rewritePreviewPanelSize(inline500, unlimited, measure(20)), (PanelSize{720, 250}));

    RewritePreviewPanelSizeInputs comparison{true, true, DiffPreviewDisplayStyle::comparison,
                                             false};
    EXPECT_EQ(rewritePreviewPanelSize(comparison, 260, measure(100)), (PanelSize{720, 250}));
    // 104 + 104 + 90 = 298 under the cap, + 170, limited by the available height less 24.
    EXPECT_EQ(rewritePreviewPanelSize(comparison, unlimited, measure(100)), (PanelSize{720, 468}));
    EXPECT_EQ(rewritePreviewPanelSize(comparison, 400, measure(100)), (PanelSize{720, 376}));

    const RewritePreviewPanelSizeInputs replacement{true, true,
                                                    DiffPreviewDisplayStyle::replacement, false};
    EXPECT_EQ(rewritePreviewPanelSize(replacement, 300, measure(100)), (PanelSize{720, 360}));
    const RewritePreviewPanelSizeInputs notPreview{false, true, DiffPreviewDisplayStyle::inlineDiff,
                                                   true};
    EXPECT_EQ(rewritePreviewPanelSize(notPreview, 300, measure(100)), (PanelSize{720, 360}));
}

TEST(SelectionAnchorRangePlan, ProbesAndVisibleLimits) {
    using Plan = RewritePreviewSelectionAnchorRangePlan;
    auto plan = Plan::make({5, 1}, std::nullopt);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->probeRanges, std::vector<UTF16TextRange>{UTF16TextRange(5, 1)});
    plan = Plan::make({5, 10}, std::nullopt);
    EXPECT_EQ(plan->probeRanges, (std::vector<UTF16TextRange>{{14, 1}, {5, 1}}));
    plan = Plan::make({5, 10}, UTF16TextRange(8, 100));
    EXPECT_EQ(plan->range, UTF16TextRange(8, 7));
    EXPECT_EQ(plan->probeRanges, (std::vector<UTF16TextRange>{{14, 1}, {8, 1}}));
    EXPECT_FALSE(Plan::make({5, 10}, UTF16TextRange(20, 5)));
    EXPECT_FALSE(Plan::make({5, 0}, std::nullopt));
    EXPECT_FALSE(Plan::make({-1, 3}, std::nullopt));
    EXPECT_FALSE(Plan::make({5, 3}, UTF16TextRange(0, 0)));
}

TEST(SelectionAnchorCapture, ReadsCharacterBoundsThenTheElementAndTheWindow) {
    FakeAccessibility accessibility;
    const auto field = accessibility.addElement("field", 42);
    const auto window = accessibility.addElement("window", 42);
    accessibility.setFocusedWindow(42, window);
    auto& state = accessibility.state(field);
    state.text = "Hello there";
    state.selection = UTF16TextRange(0, 5);
    state.frame = ScreenRect{10, 20, 300, 40};
    accessibility.state(window).frame = ScreenRect{0, 0, 800, 600};
    state.bounds = [](UTF16TextRange range) -> std::optional<ScreenRect> {
        return ScreenRect{double(12 + 8 * range.location), 24, 8, 16};
    };

    auto anchor = RewritePreviewSelectionAnchorCapture::capture(accessibility, field, 42);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->exactRects, (std::vector<PanelRect>{{44, 24, 8, 16}, {12, 24, 8, 16}}));
    EXPECT_EQ(anchor->focusedElementRect, (PanelRect{10, 20, 300, 40}));
    EXPECT_EQ(anchor->focusedWindowRect, (PanelRect{0, 0, 800, 600}));
    EXPECT_EQ(anchor->diagnosticSummary(), "source=exact_selection exact_candidates=2");

    // Empty character bounds: the whole range is tried instead.
    state.bounds = [](UTF16TextRange range) -> std::optional<ScreenRect> {
        return range.length == 1 ? ScreenRect{12, 24, 0, 16} : ScreenRect{12, 24, 40, 16};
    };
    anchor = RewritePreviewSelectionAnchorCapture::capture(accessibility, field, 42);
    EXPECT_EQ(anchor->exactRects, (std::vector<PanelRect>{{12, 24, 40, 16}}));
}

TEST(SelectionAnchorCapture, OnlyTheWindowOrNothing) {
    FakeAccessibility accessibility;
    const auto field = accessibility.addElement("field", 42);
    const auto window = accessibility.addElement("window", 42);
    accessibility.setFocusedWindow(42, window);
    accessibility.state(window).frame = ScreenRect{0, 0, 800, 600};
    auto anchor = RewritePreviewSelectionAnchorCapture::capture(accessibility, field, 42);
    ASSERT_TRUE(anchor);
    EXPECT_EQ(anchor->diagnosticSummary(), "source=focused_window exact_candidates=0");
    EXPECT_FALSE(RewritePreviewSelectionAnchorCapture::capture(accessibility, field, std::nullopt));
    EXPECT_EQ(RewritePreviewSelectionAnchor{}.diagnosticSummary(),
              "source=unavailable exact_candidates=0");
}

} // namespace
} // namespace murla
