/*
 * Pins how the inputs of the floating rewrite preview become what it displays: the kind of body,
 * the header and its name, the confirmation sentence, and the copy and status flags. The tests
 * fill a plain inputs struct and pass it to make, calling it again as fields change. The last test
 * covers the free functions for titles and the undo countdown, with the current time passed in so
 * that results do not depend on the clock.
 */
#include "app/review/RewritePreviewFloatingContent.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using Loop = RewritePreviewFloatingInputs::Loop;
using Kind = RewritePreviewFloatingContent::Kind;

AppliedRewriteReceipt receiptIn(const std::string& app) {
    AppliedRewriteReceipt receipt;
    receipt.targetAppName = app;
    return receipt;
}

TEST(RewritePreviewFloatingContent, TheFirstMatchingRowDecides) {
    struct Case {
        const char* name;
        Loop loop;
        bool receipt;
        bool pendingUndo;
        Kind expected;
        bool header;
    };
    // Order matters where rows overlap: a receipt with Loop::applied beats a pending undo, and a
    // pending undo beats the review. A receipt under Loop::preview is passed over and the review
    // shows. The header is hidden in the Loop::preview rows whatever the kind, so appliedSummary
    // appears once without it and once with it.
    const std::vector<Case> cases{
        {"receipt while applied", Loop::applied, true, true, Kind::receipt, true},
        {"receipt without applied", Loop::preview, true, false, Kind::review, false},
        {"applied without receipt", Loop::applied, false, false, Kind::empty, true},
        {"pending undo over the review", Loop::preview, false, true, Kind::appliedSummary, false},
        {"review", Loop::preview, false, false, Kind::review, false},
        {"applying", Loop::applying, false, false, Kind::applying, true},
        {"idle or error", Loop::other, false, false, Kind::empty, true},
        {"pending undo while idle", Loop::other, false, true, Kind::appliedSummary, true},
    };
    for (const auto& c : cases) {
        RewritePreviewFloatingInputs inputs;
        inputs.loop = c.loop;
        if (c.receipt) {
            inputs.appliedRewriteReceipt = receiptIn("Mail");
        }
        if (c.pendingUndo) {
            inputs.pendingUndoAppName = "Notes";
        }
        const auto content = RewritePreviewFloatingContent::make(inputs);
        EXPECT_EQ(content.kind, c.expected) << c.name;
        EXPECT_EQ(content.showsHeader, c.header) << c.name;
    }
}

TEST(RewritePreviewFloatingContent, HeaderNameConfirmationAndCopy) {
    // One inputs object is filled step by step, so later expectations also prove precedence: the
    // selected text's app beats the previous app, and "Ready" stands in when neither is set.
    RewritePreviewFloatingInputs inputs;
    EXPECT_EQ(RewritePreviewFloatingContent::make(inputs).headerAppName, "Ready");
    inputs.previousAppName = "Terminal";
    EXPECT_EQ(RewritePreviewFloatingContent::make(inputs).headerAppName, "Terminal");
    inputs.selectedTextTargetAppName = "Text Editor";
    EXPECT_EQ(RewritePreviewFloatingContent::make(inputs).headerAppName, "Text Editor");

    inputs.pendingUndoAppName = "Notes";
    auto content = RewritePreviewFloatingContent::make(inputs);
    EXPECT_EQ(content.confirmationText, "Undo restores the previous text in Notes.");
    EXPECT_FALSE(content.summaryCopyEnabled);
    inputs.proposedText = "Fixed.";
    EXPECT_TRUE(RewritePreviewFloatingContent::make(inputs).summaryCopyEnabled);

    // pendingUndoAppName still holds "Notes" here, so getting Mail shows that the receipt's app
    // wins.
    inputs.loop = Loop::applied;
    inputs.appliedRewriteReceipt = receiptIn("Mail");
    EXPECT_EQ(RewritePreviewFloatingContent::make(inputs).confirmationText,
              "The accepted text was applied in Mail.");
    EXPECT_FALSE(RewritePreviewFloatingContent::make(inputs).showsStatus);
    inputs.statusMessage = "Copied.";
    EXPECT_TRUE(RewritePreviewFloatingContent::make(inputs).showsStatus);
}

TEST(RewritePreviewFloatingContent, TitlesAndCountdown) {
    EXPECT_EQ(rewritePreviewTitle(WritingActionKind::edit), "Corrected grammar");
    EXPECT_EQ(rewritePreviewTitle(WritingActionKind::native), "Natural text");
    EXPECT_EQ(rewritePreviewTitle(WritingActionKind::translate), "Translated text");

    using namespace std::chrono_literals;
    const std::chrono::system_clock::time_point now{1'000'000s};
    // Part seconds round up: 9.2 s gives 10 and 1 ns gives 1, so 0 appears once the deadline is
    // reached. A deadline already past is held at 0 rather than going negative.
    EXPECT_EQ(undoSecondsRemaining(now, now + 9200ms), 10);
    EXPECT_EQ(undoSecondsRemaining(now, now + 10s), 10);
    EXPECT_EQ(undoSecondsRemaining(now, now + 1ns), 1);
    EXPECT_EQ(undoSecondsRemaining(now, now), 0);
    EXPECT_EQ(undoSecondsRemaining(now, now - 5s), 0);
    EXPECT_EQ(undoCountdownTitle(10), "Undo (10s)");
}

} // namespace
} // namespace murla
