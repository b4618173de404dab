/*
 * Exercises the local step that turns free-form feedback into a style suggestion. The feedback is
 * cut, collapsed into a note, and the note serves both as the prompt addition and as the source of
 * quoted dictionary terms. Because the terms come from the cut note, text lost to a limit cannot
 * return as a term. The summary and the execution mode names are checked on their own.
 */
#include "core/styles/StylePromptRefinementDraftBuilder.hpp"

#include "Repeated.hpp"
#include "base/Unicode.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using Builder = StylePromptRefinementDraftBuilder;
using Terms = std::vector<Text>;

// A term is whatever stands between two equal marks, either straight double quotes or backticks.
// The mark that opens first decides, so marks of the other kind inside the pair are plain text.
TEST(StylePromptRefinementDraftBuilderTest, QuotedTermsBecomeDictionaryAdditions) {
    const std::string term80(80, 'x');
    const std::string term81(81, 'y');
    struct Case {
        std::string feedback;
        Terms expected;
    };
    // The length limit is 80 characters between the marks, measured before blanks are collapsed.
    // The row with 40 blanks has 1 + 40 + 40 = 81 and is rejected, although it would shrink to 42.
    const std::vector<Case> cases{
        {R"(Always write "Murla" and `API` like that.)", {"Murla", "API"}},
        {R"("Murla" then "MURLA" then `murla`)", {"Murla"}},
        {R"(Keep "a `b` c" as is)", {"a `b` c"}},
        {R"(Keep `say "hi"` as is)", {"say \"hi\""}},
        {R"(open "never closed)", {}},
        {R"(empty "" and `  ` pairs)", {}},
        {"spaced \"  Git \t\n Hub  \" term", {"Git Hub"}},
        {"\"" + term80 + "\" \"" + term81 + "\"", {Text(term80)}},
        // Long before collapsing counts: 79 characters plus a run of blanks is too long.
        {"\"a" + std::string(40, ' ') + std::string(40, 'b') + "\"", {}},
        {"typographic \u201cquotes\u201d and \u2018these\u2019 do not count", {}},
        {"text \"one\" between \"two\"", {"one", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feedback);
        EXPECT_EQ(Builder::dictionaryAdditions(c.feedback), c.expected);
    }

    // With 25 distinct terms, only the first 20 in reading order are kept.
    std::string many;
    Terms first20;
    for (int i = 0; i < 25; ++i) {
        const std::string term = "term" + std::to_string(i);
        many += "\"" + term + "\" ";
        if (i < 20) {
            first20.emplace_back(term);
        }
    }
    EXPECT_EQ(Builder::dictionaryAdditions(many), first20);
}

TEST(StylePromptRefinementDraftBuilderTest, SuggestionUsesTheCutNoteForEverything) {
    EXPECT_EQ(Builder::suggestion(" \n\t \u2029 "), std::nullopt);

    const auto simple = Builder::suggestion("Shorter  sentences,\nplease. Use \"Murla\".");
    ASSERT_TRUE(simple);
    EXPECT_EQ(simple->styleNote, "Shorter sentences, please. Use \"Murla\".");
    EXPECT_EQ(simple->profilePatch.customPromptAppend, simple->styleNote);
    EXPECT_EQ(simple->profilePatch.dictionaryAdditions, Terms{"Murla"});

    // Only the first 4,000 characters are read: a quoted term beyond them is never seen, even
    // though blanks collapse the rest well under the limit.
    const std::string padded = "Be brief." + std::string(3995, ' ') + "\"Late\"";
    const auto late = Builder::suggestion(padded);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->styleNote, "Be brief.");
    EXPECT_TRUE(late->profilePatch.dictionaryAdditions.empty());

    // The note is cut at 1,000 characters (graphemes, not bytes), and a quote the cut splits is
    // dropped.
    const std::string emoji = test::repeated("\U0001F44D\U0001F3FD", 985);
    // The parts before the second quote take 7 + 985 + 1 = 993 characters, so the cut falls right
    // after "Split " with its opening quote unclosed. The blank at the cut counts towards the
    // 1,000.
    const auto cut = Builder::suggestion(R"("Kept" )" + emoji + R"( "Split term")");
    ASSERT_TRUE(cut);
    EXPECT_EQ(unicode::graphemeCount(cut->styleNote.view()), 1000u);
    EXPECT_EQ(cut->profilePatch.customPromptAppend, cut->styleNote);
    EXPECT_EQ(cut->profilePatch.dictionaryAdditions, Terms{"Kept"});
}

TEST(StylePromptRefinementPatchSummaryTest, CountsDistinctTermsAndPromptNote) {
    struct Case {
        std::optional<Text> prompt;
        Terms terms;
        std::string expected;
    };
    // A prompt of blanks counts as no prompt, and blank terms are not counted. Terms are counted
    // without regard to case, so "API" and "api" are one and the last row gives three. The wording
    // switches between "term" and "terms", and the prompt part comes first.
    const std::vector<Case> cases{
        {std::nullopt, {}, "no profile changes"},
        {Text(" \n "), {" ", ""}, "no profile changes"},
        {Text(" \n "), {"API"}, "adds 1 dictionary term"},
        {Text("Be brief."), {}, "adds 1 prompt note"},
        {Text("Be brief."),
         {"API", "api", "CLI", "Murla"},
         "adds 1 prompt note, adds 3 dictionary terms"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StylePromptRefinementPatchSummary::summary(c.prompt, c.terms), c.expected);
    }
}

TEST(StylePromptRefinementExecutionModeTest, RawValuesAreExact) {
    using Mode = StylePromptRefinementExecutionMode;
    EXPECT_EQ(allCases<Mode>(), (std::array{Mode::localDraft, Mode::cloudAI}));
    EXPECT_EQ(rawValue(Mode::cloudAI), "cloudAI");
    EXPECT_EQ(parseEnum<Mode>("cloud_ai"), std::nullopt);
    EXPECT_EQ(parseEnum<Mode>("LocalDraft"), std::nullopt);
}

} // namespace
} // namespace murla
