// The floating review panel for each writing action and through applying, checked from what it
// shows.

#include "app/review/InlineRewriteDiff.hpp"
#include "app/review/RewritePreviewBadge.hpp"
#include "app/review/RewritePreviewPanelPlacement.hpp"
#include "core/rewrite/DiffEngine.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "support/ui/ScreenCheck.hpp"
#include "ui/review/InlineDiffTextView.hpp"
#include "ui/review/RewritePreviewPanel.hpp"
#include "ui/screenshots/ScreenshotFolder.hpp"

#include <QApplication>
#include <QPoint>
#include <QWidget>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace murla::ui {
namespace {

using namespace std::chrono_literals;
using Loop = RewritePreviewFloatingInputs::Loop;

// The panel's clock and the receipt's times both come from this one moment, so the time left to
// undo is the same 10 seconds in each run and the image does not change with the real time.
const std::chrono::system_clock::time_point kReviewNow{2'000'000s};

// The title, badges and diff come from the program's own functions and not from fixed text, so a
// change in any of those shows up in the screens.
RewritePreviewFloatingInputs reviewScreenInputs(WritingActionKind kind, const std::string& original,
                                                const std::string& revised) {
    RewritePreviewFloatingInputs inputs;
    inputs.loop = Loop::preview;
    inputs.selectedTextTargetAppName = "Mousepad";
    inputs.review.original = original;
    inputs.review.revised = revised;
    inputs.review.title = rewritePreviewTitle(kind);
    // Translate gives the comparison, edit and native the inline diff. presentedSize passes the
    // same style on, so the panel's size follows this choice too.
    inputs.review.displayStyle = kind == WritingActionKind::translate
                                     ? DiffPreviewDisplayStyle::comparison
                                     : DiffPreviewDisplayStyle::inlineDiff;
    RewritePreviewBadgeInputs badges;
    badges.modelDescription = "Local";
    badges.lastWritingActionKind = kind;
    badges.selectedTextTargetAppName = "Mousepad";
    inputs.review.contextBadges = rewritePreviewBadges(badges);
    inputs.review.tokens = DiffEngine::diffWords(original, revised);
    // The hunks are built from the tokens, so the tokens have to be set first.
    inputs.review.hunks = DiffEngine::hunks(inputs.review.tokens);
    inputs.review.canApply = true;
    // The revised text is held twice, here and in the review, and the two have to stay equal.
    inputs.proposedText = revised;
    return inputs;
}

// The panel's size as its presenter gives it on the test desktop's 800 pixel tall screen, from the
// text it is about to show.
QSize presentedSize(const RewritePreviewFloatingInputs& inputs) {
    const RewritePreviewPanelSizeInputs sizeInputs{
        .isPreview = inputs.loop == Loop::preview,
        .hasHunks = !inputs.review.hunks.empty(),
        .displayStyle = inputs.review.displayStyle,
        .hasStatusMessage = !inputs.statusMessage.empty(),
    };
    // The size function asks back for the height of the text at a width it picks itself. The
    // lambda borrows the inputs by reference, which holds because it is used as an argument of
    // this call and the inputs outlive it.
    const PanelSize size = rewritePreviewPanelSize(
        sizeInputs, 800, [&](InlineRewriteDiffRepresentation representation, double width) {
            // The measured text is rendered from the same hunks and rejected ids that the panel
            // gets, so the height belongs to the text that will be shown.
            return InlineDiffTextView::usedTextHeight(
                InlineRewriteDiff::render(inputs.review.hunks, inputs.review.rejectedHunkIDs,
                                          std::nullopt, representation),
                width);
        });
    // Rounding goes to the nearest pixel instead of cutting off the fraction: 359.6 becomes 360,
    // where a plain cast would give 359.
    return {static_cast<int>(std::lround(size.width)), static_cast<int>(std::lround(size.height))};
}

TEST(ReviewScreens, EachActionAndTheApplyingSteps) {
    const std::string original = "I has went to the store yesterday and buyed three apple.";
    const std::string fixed = "I went to the store yesterday and bought three apples.";
    auto fix = reviewScreenInputs(WritingActionKind::edit, original, fixed);
    auto native = reviewScreenInputs(WritingActionKind::native, original,
                                     "Yesterday I went to the store and picked up three apples.");
    auto translate = reviewScreenInputs(WritingActionKind::translate, fixed,
                                        "Ich war gestern im Laden und habe drei Äpfel gekauft.");
    // The later steps are copies of the finished fix, so they share its texts and hunks and differ
    // only in the fields set below. A change to fix has to come before these copies to reach them.
    auto applying = fix;
    applying.loop = Loop::applying;
    auto applied = fix;
    applied.loop = Loop::applied;
    AppliedRewriteReceipt receipt;
    receipt.targetAppName = "Mousepad";
    receipt.appliedAt = kReviewNow;
    // With the panel's clock held at the time of applying, this leaves exactly 10 seconds for the
    // undo.
    receipt.undoExpiresAt = kReviewNow + 10s;
    applied.appliedRewriteReceipt = receipt;
    applied.canUndoAppliedRewrite = true;
    auto failed = fix;
    // The loop stays at preview here, so this is a preview with a status line, and presentedSize
    // reports both to the size function.
    failed.statusMessage = "Could not apply the change in Mousepad: the selection changed while "
                           "the rewrite ran. The corrected text is still here to copy.";
    auto summary = fix;
    // Also applied, but without a receipt: only the name of the app with the pending undo is set,
    // which is what sets this screen apart from "applied".
    summary.loop = Loop::applied;
    summary.pendingUndoAppName = "Mousepad";

    const std::vector<std::pair<std::string, RewritePreviewFloatingInputs>> screens{
        {"fix", fix},
        {"native", native},
        {"translate", translate},
        {"applying", applying},
        {"applied", applied},
        {"failed", failed},
        {"applied-summary", summary},
    };
    for (const auto& [name, inputs] : screens) {
        FloatingPreviewCallbacks callbacks;
        callbacks.now = [] { return kReviewNow; };
        RewritePreviewPanel panel(inputs, callbacks);
        // The size is given before the panel is shown, so its first layout already happens at that
        // size.
        panel.resize(presentedSize(inputs));
        panel.show();
        QApplication::processEvents();
        // Qt enlarges a window whose layout needs more room than it was given. A difference here
        // means that the computed size is too small for the content.
        EXPECT_EQ(panel.size(), presentedSize(inputs)) << name;
        const auto problems = test::checkScreen(panel, name, test::screenshotFolder("review"));
        EXPECT_EQ(problems, std::vector<std::string>{}) << name;
        // The palette's window colour is what shows where nothing was painted over it, so the
        // picture is searched for that colour.
        EXPECT_FALSE(test::screenShowsWindowGrey(panel.grab().toImage(),
                                                 QApplication::palette().color(QPalette::Window)))
            << name;
        // A review's buttons sit at the panel's foot (above its status line, when it has one),
        // not above an empty band.
        if (auto* apply = panel.findChild<QWidget*>(QStringLiteral("apply"))) {
            // The button's lower edge is turned into panel coordinates first. In a panel 360 high
            // with that edge at 340, 20 pixels lie below, within the 24 allowed without a status
            // line; with one, up to 56 may.
            const int below = panel.height() - apply->mapTo(&panel, QPoint(0, apply->height())).y();
            EXPECT_LE(below, inputs.statusMessage.empty() ? 24 : 56) << name;
        }
        // The height the text does not need goes to the text's own area: the change strip sits
        // right above the actions (a spacing, the rule, a spacing), with no empty band between.
        auto* strip = panel.findChild<QWidget*>(QStringLiteral("changeStrip"));
        auto* apply = panel.findChild<QWidget*>(QStringLiteral("apply"));
        // A missing child is returned as null, and a hidden strip has no meaningful position, so
        // the gap is measured only when both are there and the strip can be seen.
        if (strip != nullptr && apply != nullptr && strip->isVisible()) {
            const int stripFoot = strip->mapTo(&panel, QPoint(0, strip->height())).y();
            const int actionsTop = apply->mapTo(&panel, QPoint(0, 0)).y();
            // The sum is 29: two spacings of 12, a rule of 1 and 4 pixels of leeway. A strip
            // ending at 280 with the actions at 305 leaves 25 and passes.
            EXPECT_LE(actionsTop - stripFoot, 12 + 1 + 12 + 4) << name;
        }
    }
}

// The offscreen platform has no compositing manager, as a bare X11 desktop has none: the panel
// takes the card's rounded shape rather than showing black corners.
TEST(ReviewScreens, WithoutACompositorThePanelIsCutToTheCardsShape) {
    FloatingPreviewCallbacks callbacks;
    callbacks.now = [] { return kReviewNow; };
    RewritePreviewPanel panel(reviewScreenInputs(WritingActionKind::edit, "teh cat", "the cat"),
                              callbacks);
    // The points below are chosen for this size, so they have to move if it changes.
    panel.resize(720, 360);
    panel.show();
    QApplication::processEvents();
    const QRegion mask = panel.mask();
    EXPECT_FALSE(mask.contains(QPoint(1, 1)));
    // The last pixel is at 719, 359, so this point lies one pixel inside the opposite corner, as
    // 1, 1 does at the first.
    EXPECT_FALSE(mask.contains(QPoint(718, 358)));
    // An empty region contains no point, so the two checks above would also pass with no mask at
    // all. The middle and the two edge points prove that there is a mask and that it takes away
    // the corners only.
    EXPECT_TRUE(mask.contains(QPoint(360, 180)));
    EXPECT_TRUE(mask.contains(QPoint(360, 1)));
    EXPECT_TRUE(mask.contains(QPoint(1, 180)));
}

} // namespace
} // namespace murla::ui
