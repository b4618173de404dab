/*
 * Checks which part FloatingPreviewView shows for a given state: the review card, the applying
 * notice, the undo confirmation, the receipt or nothing at all. Tests build inputs, hand the view
 * a FloatingHarness's callbacks, push changed states through setInputs and compare the words the
 * harness collected. The harness also supplies the clock, so the receipt's countdown is moved by
 * assigning a time instead of waiting.
 */
#include "ReviewWidgetFixtures.hpp"

#include "ui/review/FloatingPreviewView.hpp"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

namespace murla::ui {
namespace {

using namespace std::chrono_literals;
using Loop = RewritePreviewFloatingInputs::Loop;

// A fixed instant keeps the countdown independent of the real clock.
const std::chrono::system_clock::time_point kNow{2'000'000s};

// The lambdas capture this, so the harness must outlive the view. The now callback reads the
// member at call time, which lets a test change the time after the view is built.
struct FloatingHarness {
    std::vector<std::string> calls;
    std::chrono::system_clock::time_point now = kNow;

    FloatingPreviewCallbacks callbacks() {
        FloatingPreviewCallbacks result;
        result.review.onReject = [this] { calls.push_back("reject"); };
        result.review.onDone = [this] { calls.push_back("dismiss"); };
        result.onClose = [this] { calls.push_back("close"); };
        result.onReceiptUndo = [this] { calls.push_back("receipt undo"); };
        result.onSummaryDone = [this] { calls.push_back("summary done"); };
        result.onSummaryCopy = [this] { calls.push_back("summary copy"); };
        result.onSummaryUndo = [this] { calls.push_back("summary undo"); };
        result.onEmpty = [this] { calls.push_back("hide"); };
        result.now = [this] { return now; };
        return result;
    }
};

// Hunk 0 is the single change and hunk 1 the unchanged rest, so together they spell "teh cat"
// before and "the cat" after.
RewritePreviewFloatingInputs previewInputs() {
    RewritePreviewFloatingInputs inputs;
    inputs.loop = Loop::preview;
    inputs.review.original = "teh cat";
    inputs.review.revised = "the cat";
    inputs.review.title = "Corrected grammar";
    inputs.review.canApply = true;
    inputs.review.hunks = {test::reviewChangedHunk(0, "teh", "the"),
                           test::reviewEqualHunk(1, " cat")};
    inputs.proposedText = "the cat";
    return inputs;
}

QAbstractButton* buttonNamed(const QWidget& view, const char* name) {
    return view.findChild<QAbstractButton*>(QString::fromLatin1(name));
}

// During the preview the review card is present and the outer header stays hidden. Leaving that
// state swaps them: reviewCard() turns null, so a card pointer must not be kept across setInputs.
// With no previous app name set, the header falls back to "Ready".
TEST(FloatingPreviewView, HeaderShowsOutsideTheReviewWithTheAppName) {
    FloatingHarness harness;
    FloatingPreviewView view(previewInputs(), harness.callbacks());
    view.show();
    auto* header = view.findChild<QWidget*>(QStringLiteral("header"));
    EXPECT_FALSE(header->isVisible());
    ASSERT_NE(view.reviewCard(), nullptr);

    auto inputs = previewInputs();
    inputs.loop = Loop::applying;
    view.setInputs(inputs);
    EXPECT_TRUE(header->isVisible());
    EXPECT_EQ(view.reviewCard(), nullptr);
    EXPECT_NE(view.findChild<QWidget*>(QStringLiteral("applying")), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("headerAppName"))->text(),
              QStringLiteral("Ready"));
    inputs.previousAppName = "Terminal";
    view.setInputs(inputs);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("headerAppName"))->text(),
              QStringLiteral("Terminal"));
    buttonNamed(view, "close")->click();
    EXPECT_EQ(harness.calls, std::vector<std::string>{"close"});
}

// The loop stays at preview throughout, so it is the pending app name alone that displaces the
// review card. Copy depends on there being proposed text, and it has to be enabled before the
// click, because click() does nothing on a disabled button.
TEST(FloatingPreviewView, APendingUndoReplacesTheReviewCard) {
    FloatingHarness harness;
    auto inputs = previewInputs();
    FloatingPreviewView view(inputs, harness.callbacks());
    inputs.pendingUndoAppName = "Notes";
    inputs.proposedText.clear();
    view.setInputs(inputs);
    EXPECT_EQ(view.reviewCard(), nullptr);
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("confirmationText"))->text(),
              QStringLiteral("Undo restores the previous text in Notes."));
    EXPECT_FALSE(buttonNamed(view, "summaryCopy")->isEnabled());
    inputs.proposedText = "the cat";
    view.setInputs(inputs);
    EXPECT_TRUE(buttonNamed(view, "summaryCopy")->isEnabled());
    buttonNamed(view, "summaryCopy")->click();
    buttonNamed(view, "summaryDone")->click();
    buttonNamed(view, "summaryUndo")->click();
    EXPECT_EQ(harness.calls,
              (std::vector<std::string>{"summary copy", "summary done", "summary undo"}));
}

// Building the view with something to show must not call onEmpty; the change to a state without
// content calls it exactly once.
TEST(FloatingPreviewView, NothingToShowHidesThePanel) {
    FloatingHarness harness;
    auto inputs = previewInputs();
    FloatingPreviewView view(inputs, harness.callbacks());
    EXPECT_TRUE(harness.calls.empty());
    inputs.loop = Loop::other;
    view.setInputs(inputs);
    EXPECT_EQ(harness.calls, std::vector<std::string>{"hide"});
}

TEST(FloatingPreviewView, StatusLineIsCutToTwoLines) {
    FloatingHarness harness;
    auto inputs = previewInputs();
    // Two unbroken runs of 2000 characters are far wider than the 720 pixel view, so wrapping at
    // the space alone could not keep the text inside two lines.
    inputs.statusMessage = std::string(2000, 'x') + " " + std::string(2000, 'y');
    FloatingPreviewView view(inputs, harness.callbacks());
    view.resize(720, 400);
    view.show();
    auto* status = view.findChild<QLabel*>(QStringLiteral("status"));
    EXPECT_TRUE(status->isVisible());
    EXPECT_LE(status->height(), 2 * status->fontMetrics().lineSpacing());
    inputs.statusMessage.clear();
    view.setInputs(inputs);
    EXPECT_FALSE(status->isVisible());
}

TEST(FloatingPreviewView, ReceiptCountsDownAndShowsExpiry) {
    FloatingHarness harness;
    RewritePreviewFloatingInputs inputs;
    inputs.loop = Loop::applied;
    AppliedRewriteReceipt receipt;
    receipt.targetAppName = "Mail";
    receipt.appliedAt = kNow;
    // The 9.2 seconds left are rounded up, so the button starts at 10s and not 9s.
    receipt.undoExpiresAt = kNow + 9200ms;
    inputs.appliedRewriteReceipt = receipt;
    inputs.canUndoAppliedRewrite = true;
    FloatingPreviewView view(inputs, harness.callbacks());
    ASSERT_NE(view.receiptCard(), nullptr);
    auto* undo = buttonNamed(view, "undo");
    EXPECT_EQ(undo->text(), QStringLiteral("Undo (10s)"));
    EXPECT_EQ(view.findChild<QLabel*>(QStringLiteral("confirmationText"))->text(),
              QStringLiteral("The accepted text was applied in Mail."));
    // The time is now 10.8 seconds past the expiry. The countdown stops at 0 instead of going
    // negative, and calling tick() directly refreshes the text without waiting for a timer.
    harness.now = kNow + 20s;
    view.receiptCard()->tick();
    EXPECT_EQ(undo->text(), QStringLiteral("Undo (0s)"));
    // Reaching 0s does not disable the button. Whether undo is offered follows
    // canUndoAppliedRewrite, which is still true, so the click is reported.
    undo->click();
    EXPECT_EQ(harness.calls, std::vector<std::string>{"receipt undo"});

    view.show();
    inputs.canUndoAppliedRewrite = false;
    view.setInputs(inputs);
    // The button found before the update is still the card's own, merely hidden, with the expiry
    // label in its place.
    EXPECT_FALSE(undo->isVisible());
    EXPECT_TRUE(view.findChild<QLabel*>(QStringLiteral("undoExpired"))->isVisible());
}

} // namespace
} // namespace murla::ui
