#include "ReviewWidgetFixtures.hpp"

#include "ui/design/Palette.hpp"
#include "ui/review/InlineDiffTextView.hpp"

#include <gtest/gtest.h>

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace murla::ui {
namespace {

using test::reviewChangedHunk;
using test::reviewEqualHunk;

// The sample shows both halves of the replacement: "has" fills characters 2 to 4 and "have" 6 to
// 9. The space at 5 belongs to no hunk; the view puts it between the halves.
InlineDiffTextInputs replacementInputs() {
    return {{reviewEqualHunk(0, "I "), reviewChangedHunk(1, "has", "have"),
             reviewEqualHunk(2, " a cat")},
            {},
            std::nullopt,
            InlineRewriteDiffRepresentation::inlined};
}

TEST(InlineDiffTextView, WritesTheRunsWithTheirColoursLinksAndTips) {
    InlineDiffTextView view;
    view.setInputs(replacementInputs());
    EXPECT_EQ(view.toPlainText(), QStringLiteral("I has have a cat"));

    QTextCursor cursor(view.document());
    // A cursor without a selection reports the format of the character before it, so position 3
    // reads the "h" of "has", 7 the "h" of "have" and 6 the space at index 5.
    cursor.setPosition(3); // inside "has"
    const QTextCharFormat removed = cursor.charFormat();
    EXPECT_EQ(removed.foreground().color(), color(MurlaColor::garnet));
    EXPECT_EQ(removed.background().color(), color(MurlaColor::garnetSoft));
    EXPECT_TRUE(removed.fontStrikeOut());
    EXPECT_EQ(removed.anchorHref(), QStringLiteral("murla-change://1"));
    EXPECT_EQ(removed.toolTip(), QStringLiteral("Reject change. Before: has. After: have."));
    cursor.setPosition(7); // inside "have"
    EXPECT_EQ(cursor.charFormat().foreground().color(), color(MurlaColor::accent2));
    EXPECT_FALSE(cursor.charFormat().fontStrikeOut());
    cursor.setPosition(6); // the space between the halves
    EXPECT_FALSE(cursor.charFormat().isAnchor());
}

TEST(InlineDiffTextView, ALinkClickTogglesOnlyAChangedHunkOfTheCurrentHunks) {
    InlineDiffTextView view;
    std::vector<int> toggled;
    view.setOnToggleHunk([&](const DiffHunk& hunk) { toggled.push_back(hunk.id); });
    view.setInputs(replacementInputs());
    EXPECT_TRUE(view.activateLink(QStringLiteral("murla-change://1")));
    EXPECT_FALSE(view.activateLink(QStringLiteral("murla-change://2"))); // unchanged hunk
    // The id must be a number to its last character; a leading 1 is not enough to match hunk 1.
    EXPECT_FALSE(view.activateLink(QStringLiteral("murla-change://1x")));
    EXPECT_FALSE(view.activateLink(QStringLiteral("https://example.com")));
    EXPECT_EQ(toggled, std::vector<int>{1});
}

TEST(InlineDiffTextView, AClickOnAChangeReportsIt) {
    InlineDiffTextView view;
    std::vector<int> toggled;
    view.setOnToggleHunk([&](const DiffHunk& hunk) { toggled.push_back(hunk.id); });
    view.setInputs(replacementInputs());
    view.resize(400, 60);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    QTextCursor cursor(view.document());
    // Position 8 lies in the middle of "have", so the click lands well inside the change; position
    // 1, just after "I", lies in unchanged text and must add nothing.
    cursor.setPosition(8);
    const QPoint onNewText = view.cursorRect(cursor).center();
    // cursorRect() is in viewport coordinates, so the click has to go to the viewport and not to
    // the view.
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, onNewText);
    cursor.setPosition(1);
    QTest::mouseClick(view.viewport(), Qt::LeftButton, {}, view.cursorRect(cursor).center());
    EXPECT_EQ(toggled, std::vector<int>{1});
    EXPECT_FALSE(view.textCursor().hasSelection());
}

TEST(InlineDiffTextView, SameInputsKeepTheSelectionAndAShorterTextMovesTheCaretToItsEnd) {
    InlineDiffTextView view;
    view.setInputs(replacementInputs());
    QTextCursor selection(view.document());
    // Selects characters 10 to 14, " a ca", and leaves the caret at 15.
    selection.setPosition(10);
    selection.setPosition(15, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    const QTextDocument* document = view.document();
    const int revision = document->revision();

    view.setInputs(replacementInputs()); // fresh token ids, same text and styles
    // A document's revision rises with edits, so an equal number shows that the text was not
    // rewritten, which would also have cost the user the selection.
    EXPECT_EQ(document->revision(), revision);
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral(" a ca"));

    view.setInputs(
        {{reviewEqualHunk(0, "Hi")}, {}, std::nullopt, InlineRewriteDiffRepresentation::inlined});
    EXPECT_EQ(view.toPlainText(), QStringLiteral("Hi"));
    EXPECT_FALSE(view.textCursor().hasSelection());
    // The caret stood at 15, beyond the new text, and is brought back to the end of "Hi".
    EXPECT_EQ(view.textCursor().position(), 2);
}

TEST(InlineDiffTextView, HeightHasAFloorAndGrowsWithTheText) {
    // No runs at all still give the floor of 28. A missing width means that lines are not limited,
    // so the same run needs more height at 200, where it wraps.
    EXPECT_EQ(InlineDiffTextView::measuredHeight({}, std::nullopt), 28);
    InlineRewriteDiffRun run;
    run.text = std::string(400, 'w') + " " + std::string(400, 'w');
    const int wide = InlineDiffTextView::measuredHeight({run}, std::nullopt);
    const int narrow = InlineDiffTextView::measuredHeight({run}, 200.0);
    EXPECT_GT(narrow, wide);
    InlineDiffTextView view;
    view.setInputs(
        {{reviewEqualHunk(0, "Short.")}, {}, std::nullopt, InlineRewriteDiffRepresentation::after});
    EXPECT_EQ(view.heightForWidth(600), 28);
}

// Heights are remembered per width: a new text is measured afresh at a width asked before, and
// a width asked again answers as it did.
TEST(InlineDiffTextView, AHeightAskedAgainFollowsTheShownText) {
    InlineDiffTextView view;
    view.setInputs(
        {{reviewEqualHunk(0, "Short.")}, {}, std::nullopt, InlineRewriteDiffRepresentation::after});
    const int shortHeight = view.heightForWidth(200);
    const std::string longText = std::string(300, 'w') + " " + std::string(300, 'w');
    view.setInputs(
        {{reviewEqualHunk(0, longText)}, {}, std::nullopt, InlineRewriteDiffRepresentation::after});
    const auto runs = InlineRewriteDiff::render(view.inputs().hunks, {}, std::nullopt,
                                                InlineRewriteDiffRepresentation::after);
    // Guards the loop below: if both texts had the same height, a stale value kept for width 200
    // would go unnoticed.
    EXPECT_GT(InlineDiffTextView::measuredHeight(runs, 200.0), shortHeight);
    // The first 200 was already asked with the short text and must be measured anew, the second
    // must repeat that answer, and 0 counts as no width limit.
    for (int width : {200, 600, 200, 0}) {
        EXPECT_EQ(view.heightForWidth(width),
                  InlineDiffTextView::measuredHeight(runs, width > 0 ? std::optional<double>(width)
                                                                     : std::nullopt))
            << width;
    }
}

} // namespace
} // namespace murla::ui
