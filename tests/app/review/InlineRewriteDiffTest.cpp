/*
 * Compares the styled text runs rendered from diff hunks with runs built by hand. In the inline
 * form a changed hunk's runs carry its id and a tool tip, while the before and after forms show
 * one side without them. The link tests cover the way back: link text is parsed to an id, which is
 * then looked up among the current hunks. Tool tip text and the height calculation are tested on
 * their own.
 */
#include "ReviewFixtures.hpp"

#include "app/review/InlineRewriteDiff.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::changedHunk;
using test::equalHunk;
using Rep = InlineRewriteDiffRepresentation;
using DiffRun = InlineRewriteDiffRun;

DiffRun plain(const std::string& text, MurlaColor foreground = MurlaColor::ink) {
    DiffRun run;
    run.text = text;
    run.foreground = foreground;
    return run;
}

DiffRun styled(const std::string& text, MurlaColor foreground, std::optional<MurlaColor> background,
               bool strike = false) {
    DiffRun run = plain(text, foreground);
    run.background = background;
    run.strikethrough = strike;
    return run;
}

DiffRun linked(DiffRun run, int id, const std::string& toolTip, bool underline = false) {
    run.linkHunkId = id;
    run.toolTip = toolTip;
    run.underline = underline;
    return run;
}

// Ids equal the positions in this vector, which is why a later test can expect kHunks[3] for id 3.
const std::vector<DiffHunk> kHunks{
    equalHunk(0, "I "),  changedHunk(1, "has", "have"), // replacement
    equalHunk(2, " a "), changedHunk(3, "", "big "),    // pure insertion
    equalHunk(4, "cat"), changedHunk(5, " now", ""),    // pure deletion
};

TEST(InlineRewriteDiff, InlineFormMarksBothSidesOfEachChange) {
    // Six hunks give eight runs: the replacement becomes old text, an unlinked space and new text,
    // while the insertion and the deletion give one run each.
    const auto runs = InlineRewriteDiff::render(kHunks, {}, std::nullopt, Rep::inlined);
    const std::string tip1 = "Reject change. Before: has. After: have.";
    // The tool tip trims the text but the run keeps its spaces: "big " is shown, "big" is quoted.
    // An empty side leaves nothing before the period.
    const std::string tip3 = "Reject change. Before: . After: big.";
    const std::string tip5 = "Reject change. Before: now. After: .";
    const std::vector<DiffRun> expected{
        plain("I "),
        linked(styled("has", MurlaColor::garnet, MurlaColor::garnetSoft, true), 1, tip1),
        plain(" "),
        linked(styled("have", MurlaColor::accent2, MurlaColor::accentSoft), 1, tip1),
        plain(" a "),
        linked(styled("big ", MurlaColor::accent2, MurlaColor::accentSoft), 3, tip3),
        plain("cat"),
        linked(styled(" now", MurlaColor::garnet, MurlaColor::garnetSoft, true), 5, tip5),
    };
    EXPECT_EQ(runs, expected);
}

TEST(InlineRewriteDiff, RejectedChangesShowWhatStaysAndOfferRestore) {
    const auto runs = InlineRewriteDiff::render(kHunks, {1, 3}, std::nullopt, Rep::inlined);
    // A rejected replacement shrinks from three runs to one, so eight become six. The assertion
    // stops the test before runs[3] could be read out of range.
    ASSERT_EQ(runs.size(), 6u);
    EXPECT_EQ(runs[1], linked(styled("has", MurlaColor::inkSoft, MurlaColor::bg2), 1,
                              "Restore change. Before: has. After: have."));
    // A rejected insertion has no old text to show, so the refused text stays behind an arrow and
    // keeps a linked run for restoring it.
    EXPECT_EQ(runs[3], linked(styled("\u21B6 big ", MurlaColor::inkSoft, MurlaColor::bg2), 3,
                              "Restore change. Before: . After: big."));
}

TEST(InlineRewriteDiff, FocusUnderlinesBothHalvesButNotTheSpace) {
    const auto runs = InlineRewriteDiff::render(kHunks, {}, 1, Rep::inlined);
    // Runs 1 and 3 are the two halves of hunk 1, run 2 is the space between them, and run 5
    // belongs to hunk 3.
    EXPECT_TRUE(runs[1].underline);
    EXPECT_FALSE(runs[2].underline);
    EXPECT_TRUE(runs[3].underline);
    EXPECT_FALSE(runs[5].underline);
    for (const auto& run : InlineRewriteDiff::render(kHunks, {}, 42, Rep::inlined)) {
        EXPECT_FALSE(run.underline);
    }
}

TEST(InlineRewriteDiff, BeforeAndAfterSidesHaveNoLinks) {
    // Hunk 1 is focused, yet no underline is expected. The insertion is left out, and the rejected
    // deletion loses its garnet marking because its text stays.
    const auto before = InlineRewriteDiff::render(kHunks, {5}, 1, Rep::before);
    const std::vector<DiffRun> expectedBefore{
        plain("I "), styled("has", MurlaColor::garnet, MurlaColor::garnetSoft), plain(" a "),
        plain("cat"), plain(" now", MurlaColor::inkSoft)};
    EXPECT_EQ(before, expectedBefore);

    // Rejecting hunk 1 puts the old "has" into the after side, while the accepted deletion adds no
    // run.
    const auto after = InlineRewriteDiff::render(kHunks, {1}, 1, Rep::after);
    const std::vector<DiffRun> expectedAfter{
        plain("I "), plain("has", MurlaColor::inkSoft), plain(" a "),
        styled("big ", MurlaColor::accent2, MurlaColor::accentSoft), plain("cat")};
    EXPECT_EQ(after, expectedAfter);
}

TEST(InlineRewriteDiff, UnchangedTextIsPlainInEveryForm) {
    const std::vector<DiffHunk> same{equalHunk(0, "All good.")};
    for (auto rep : {Rep::inlined, Rep::before, Rep::after}) {
        EXPECT_EQ(InlineRewriteDiff::render(same, {}, 0, rep),
                  std::vector<DiffRun>{plain("All good.")});
        EXPECT_TRUE(InlineRewriteDiff::render({}, {}, std::nullopt, rep).empty());
    }
}

TEST(InlineRewriteDiff, ToolTipSidesAreTrimmedAndCutAtEightyCharacters) {
    // Trimming happens before counting: the padded text below has 83 characters but is not cut, as
    // 80 remain.
    const std::string eighty(80, 'a');
    EXPECT_EQ(InlineRewriteDiff::toolTip(changedHunk(0, "  " + eighty + "\n", "b"), false),
              "Reject change. Before: " + eighty + ". After: b.");
    EXPECT_EQ(InlineRewriteDiff::toolTip(changedHunk(0, eighty + "a", "b"), false),
              "Reject change. Before: " + eighty + "\u2026. After: b.");
    // An emoji of several scalars and a combining mark each count once and are never split.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467";
    std::string emoji;
    for (int i = 0; i < 81; ++i) {
        emoji += family;
    }
    std::string emoji80;
    for (int i = 0; i < 80; ++i) {
        emoji80 += family;
    }
    EXPECT_EQ(InlineRewriteDiff::toolTip(changedHunk(0, "", emoji), true),
              "Restore change. Before: . After: " + emoji80 + "\u2026.");
    // 79 letters, one accented letter and z make 81 characters, so the cut falls right after the
    // accent.
    const std::string marked = std::string(79, 'a') + "e\u0301" + "z";
    EXPECT_EQ(InlineRewriteDiff::toolTip(changedHunk(0, marked, ""), false),
              "Reject change. Before: " + std::string(79, 'a') + "e\u0301\u2026. After: .");
}

TEST(InlineRewriteDiff, LinksNameHunksAsPlainDecimalText) {
    EXPECT_EQ(InlineRewriteDiff::linkFor(7), "murla-change://7");
    // The scheme must match in case and nothing may follow the number except the slash shown, but
    // a sign and leading zeros are accepted. The largest long long parses, and one more gives
    // nullopt instead of wrapping.
    const std::vector<std::pair<std::string, std::optional<long long>>> cases{
        {"murla-change://7", 7},
        {"murla-change://007", 7},
        {"murla-change://+5", 5},
        {"murla-change://-5", -5},
        {"murla-change://5/", 5},
        {"murla-change://9223372036854775807", 9223372036854775807LL},
        {"murla-change://-9223372036854775808", std::numeric_limits<long long>::min()},
        {"murla-change://9223372036854775808", std::nullopt},
        {"murla-change://5x", std::nullopt},
        {"murla-change://", std::nullopt},
        {"murla-change://+", std::nullopt},
        {"murla-change:// 5", std::nullopt},
        {"MURLA-CHANGE://5", std::nullopt},
        {"https://5", std::nullopt},
        {"murla-change:5", std::nullopt},
    };
    for (const auto& [link, expected] : cases) {
        EXPECT_EQ(InlineRewriteDiff::hunkIdFromLink(link), expected) << link;
    }
}

TEST(InlineRewriteDiff, OnlyAChangedHunkOfTheCurrentHunksIsToggled) {
    EXPECT_EQ(InlineRewriteDiff::changedHunkForLink(kHunks, "murla-change://3"), kHunks[3]);
    EXPECT_FALSE(InlineRewriteDiff::changedHunkForLink(kHunks, "murla-change://2")); // unchanged
    EXPECT_FALSE(InlineRewriteDiff::changedHunkForLink(kHunks, "murla-change://9")); // unknown
    // 4294967299 is 4294967296 + 3, so narrowing the parsed id to 32 bits would select hunk 3.
    EXPECT_FALSE(
        InlineRewriteDiff::changedHunkForLink(kHunks, "murla-change://4294967299")); // no wrap to 3
}

TEST(InlineRewriteDiff, HeightAddsTheInsetsRoundsUpAndHasAFloor) {
    // The insets add 4 and the floor is 28: 0 + 4 is raised to 28, 24 + 4 meets it exactly, and
    // 24.2 + 4 = 28.2 rounds up to 29.
    EXPECT_DOUBLE_EQ(InlineRewriteDiff::height(0), 28);
    EXPECT_DOUBLE_EQ(InlineRewriteDiff::height(24), 28);
    EXPECT_DOUBLE_EQ(InlineRewriteDiff::height(24.2), 29);
    EXPECT_DOUBLE_EQ(InlineRewriteDiff::height(100), 104);
}

} // namespace
} // namespace murla
