// The guard chain of each writing action over a model's answer, with the real text functions, and
// the activity entries it leaves.

#include "app/rewrite/RewriteOutputGuards.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace murla {
namespace {

struct Recorded {
    std::string kind;
    std::string summary;
    bool operator==(const Recorded&) const = default;
};

struct Guarded {
    std::string text;
    std::vector<Recorded> activity;
};

Guarded guard(WritingActionKind kind, std::string_view original, std::string_view modelText,
              bool ignoreSmallFixes = false, WritingActionRequest request = {}) {
    Guarded run;
    request.kind = kind;
    const RewriteOutputGuards guards(ignoreSmallFixes,
                                     [&run](const std::string& k, const std::string& s) {
                                         run.activity.push_back({k, s});
                                     });
    run.text = guards.guarded(request, original, modelText, "local");
    return run;
}

std::vector<std::string> kinds(const Guarded& run) {
    std::vector<std::string> out;
    for (const auto& entry : run.activity) {
        out.push_back(entry.kind);
    }
    return out;
}

TEST(RewriteOutputGuardsTest, FixChain) {
    struct Case {
        std::string_view name, original, model;
        bool ignoreSmallFixes;
        std::string_view expected;
        std::vector<std::string> kinds;
    };
    const std::vector<Case> cases{
        // Differing only in white space counts as unchanged: the known correction takes over.
        {"whitespace-only answer",
         "I testing how it work",
         "I  testing how\tit work",
         false,
         "I'm testing how it works.",
         {"selection.rewrite.obvious_grammar_fallback"}},
        {"a label is removed",
         "Their going home.",
         "Corrected text: They're going home.",
         false,
         "They're going home.",
         {"selection.rewrite.output_sanitized"}},
        {"a real change passes",
         "Their going home.",
         "They're going home.",
         false,
         "They're going home.",
         {}},
        // Off: the model's capital letter and final period stay, and nothing is recorded.
        {"small fixes kept while the setting is off",
         "see you tomorrow",
         "See you tomorrow.",
         false,
         "See you tomorrow.",
         {}},
        {"small fixes undone while it is on",
         "see you tomorrow",
         "See you tomorrow.",
         true,
         "see you tomorrow",
         {"selection.rewrite.small_fixes_ignored"}},
        {"long dashes become hyphens", "a - b", "a \u2014 b", false, "a - b", {}},
    };
    for (const Case& c : cases) {
        const Guarded run = guard(WritingActionKind::edit, c.original, c.model, c.ignoreSmallFixes);
        EXPECT_EQ(run.text, c.expected) << c.name;
        EXPECT_EQ(kinds(run), c.kinds) << c.name;
    }
}

TEST(RewriteOutputGuardsTest, SmallFixSummaryNamesAllFiveCounts) {
    const Guarded run =
        guard(WritingActionKind::native, "see you tomorrow", "See you tomorrow.", true);
    ASSERT_EQ(run.activity.size(), 1U);
    EXPECT_EQ(
        run.activity[0].summary,
        "provider=local casing_restored=1 terminal_periods_removed=1 "
        "terminal_punctuation_restored=0 dash_separators_restored=0 long_dashes_normalized=0");
}

TEST(RewriteOutputGuardsTest, NativeSkipsGrammarAndLayout) {
    // The Fix chain would replace this unchanged answer by the known correction; Native keeps it.
    const Guarded unchanged =
        guard(WritingActionKind::native, "I testing how it work", "I testing how it work");
    EXPECT_EQ(unchanged.text, "I testing how it work");
    EXPECT_TRUE(unchanged.activity.empty());
}

TEST(RewriteOutputGuardsTest, TranslateChain) {
    // An answer that is nothing but a stop marker falls back to the model input, which the
    // short-phrase table then translates.
    const Guarded empty = guard(WritingActionKind::translate, "Good morning", "<|im_end|>");
    EXPECT_EQ(empty.text, "Buenos días");
    ASSERT_EQ(empty.activity.size(), 1U);
    EXPECT_EQ(empty.activity[0],
              (Recorded{"selection.translate.short_fallback",
                        "provider=local unchanged_output=true direction=en->es"}));

    // Not in the table: the selection comes back unchanged, with nothing recorded.
    const Guarded unknown = guard(WritingActionKind::translate, "The quarterly numbers look fine",
                                  "The quarterly numbers look fine");
    EXPECT_EQ(unknown.text, "The quarterly numbers look fine");
    EXPECT_TRUE(unknown.activity.empty());

    // A real translation is kept as it came.
    const Guarded translated = guard(WritingActionKind::translate, "Good morning", "Buen día");
    EXPECT_EQ(translated.text, "Buen día");
    EXPECT_TRUE(translated.activity.empty());
}

// The selection's own white space at either end survives an answer that lost it, in every
// action, and a line break the layout guard already put back is not added twice.
TEST(RewriteOutputGuardsTest, TheSelectionsOuterWhiteSpaceIsKept) {
    struct Case {
        WritingActionKind kind;
        std::string original;
        std::string modelText;
        std::string expected;
    };
    const std::vector<Case> cases{
        {WritingActionKind::edit, "teh ", "the", "the "},
        {WritingActionKind::edit, "  teh cat", "the cat", "  the cat"},
        {WritingActionKind::native, "teh cat\t", "the cat", "the cat\t"},
        {WritingActionKind::translate, "hola mundo ", "hello world", "hello world "},
        {WritingActionKind::edit, "teh cat\n", "the cat", "the cat\n"},
        {WritingActionKind::edit, "teh cat\n", "the cat\n", "the cat\n"},
        {WritingActionKind::edit, "teh cat", "the cat", "the cat"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.original);
        EXPECT_EQ(guard(c.kind, c.original, c.modelText).text, c.expected);
    }
    EXPECT_EQ(RewriteOutputGuards::keepingSelectionsOuterWhiteSpace(" a ", "  "), "  ");
}

TEST(RewriteOutputGuardsTest, ComparisonFormTrimsAndCollapsesWhiteSpace) {
    EXPECT_EQ(RewriteOutputGuards::normalizedRewriteComparison("  a \n\t b  c\n"), "a b c");
    EXPECT_EQ(RewriteOutputGuards::normalizedRewriteComparison(""), "");
}

} // namespace
} // namespace murla
