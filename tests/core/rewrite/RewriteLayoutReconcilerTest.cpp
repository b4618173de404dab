#include "core/rewrite/RewriteOutputSanitizer.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

struct LayoutCase {
    const char* name;
    std::string original;
    std::string candidate;
    std::string expected;
};

void expectLayouts(const std::vector<LayoutCase>& cases) {
    for (const auto& c : cases) {
        EXPECT_EQ(RewriteLayoutReconciler::preservingOriginalNewlineLayout(c.original, c.candidate),
                  c.expected)
            << c.name;
    }
}

TEST(RewriteLayoutReconciler, RestoresLineBreaksOfAlignedWords) {
    expectLayouts({
        {"greeting line with a blank line", "Hello Anna,\n\nthanks for the update.",
         "Hello Anna, Thanks for the update.", "Hello Anna,\n\nThanks for the update."},
        // Neighbouring matches restore two breaks; the one before the inserted word is not
        // placed, because the fallback only runs when nothing was restored.
        {"list lines with an inserted word", "Shopping list:\nmilk\neggs\nbread",
         "Shopping list: milk, eggs, fresh bread", "Shopping list:\nmilk,\neggs, fresh bread"},
        {"CR LF kept byte for byte", "Dear Sam,\r\nsee you soon", "Dear Sam, see you later",
         "Dear Sam,\r\nsee you later"},
        {"candidate's own break stays", "Dear Sam,\nsee you soon", "Dear Sam,\r\nsee you later",
         "Dear Sam,\r\nsee you later"},
        {"accents, width and case are folded for matching", "Café ｎｏｔｅｓ\nfor Ana",
         "cafe notes for ANA", "cafe notes\nfor ANA"},
    });
}

TEST(RewriteLayoutReconciler, LeavesTheCandidateAloneWhenNothingCanBePlaced) {
    expectLayouts({
        {"original without line breaks", "one two three", "One two three.", "One two three."},
        {"original of one word", "Hello\n", "Hello there", "Hello there"},
        {"candidate of one word", "Hello\nthere", "Hi", "Hi"},
        {"candidate of only white space", "Hello\nthere", " \t ", " \t "},
        {"empty candidate", "Hello\nthere", "", ""},
    });
}

TEST(RewriteLayoutReconciler, MatchRatioThresholdIsInclusive) {
    expectLayouts({
        // 3 of 5 words match: exactly 60 %, so the layout is restored.
        {"at 60 %", "one two\nthree four five", "one two three nine ten",
         "one two\nthree nine ten"},
        // 2 of 5 is below; the sentence fallback finds one sentence for two lines.
        {"below 60 %", "one two\nthree four five", "one two nine ten eleven",
         "one two nine ten eleven"},
    });
}

TEST(RewriteLayoutReconciler, TieInTheAlignmentAdvancesTheOriginalSide) {
    // "Hello" and "Sam" swap places: both pairings are equally long; advancing the original
    // side pairs "Sam" first, so the break after "Sam" lands after the candidate's first word.
    expectLayouts({{"swapped words", "Hello Sam\nsee you at noon",
                    "Sam hello see you at noon today", "Sam\nhello see you at noon today"}});
}

TEST(RewriteLayoutReconciler, AlignmentTableHasACellBudget) {
    auto words = [](int from, int to, const std::string& prefix) {
        std::string out;
        for (int i = from; i < to; ++i) {
            out += (out.empty() ? "" : " ") + prefix + std::to_string(i);
        }
        return out;
    };
    const std::string original = words(0, 200, "w") + "\n" + words(200, 400, "w");
    // 400 x 500 = 200,000 cells is still aligned.
    const std::string within = words(0, 400, "w") + " " + words(0, 100, "x");
    EXPECT_EQ(RewriteLayoutReconciler::preservingOriginalNewlineLayout(original, within),
              words(0, 200, "w") + "\n" + words(200, 400, "w") + " " + words(0, 100, "x"));
    // 400 x 501 is not: no pairs, and one sentence cannot fill two lines.
    const std::string beyond = words(0, 400, "w") + " " + words(0, 101, "x");
    EXPECT_EQ(RewriteLayoutReconciler::preservingOriginalNewlineLayout(original, beyond), beyond);
}

TEST(RewriteLayoutReconciler, SentenceFallbackForHeavilyRewordedText) {
    const std::string original = "alpha beta gamma delta epsilon\r\nzeta eta theta iota kappa\n";
    expectLayouts({
        // 4 of 10 words match by position; each sentence shares exactly 40 % with its line.
        {"two sentences for two lines", original,
         "Alpha beta one two three. Zeta eta four five six.",
         "Alpha beta one two three.\r\nZeta eta four five six.\n"},
        {"a sentence sharing too little", original,
         "Alpha beta one two three. Zeta one four five six.",
         "Alpha beta one two three. Zeta one four five six."},
        {"one sentence more", original, "Alpha beta one two three. Zeta eta four five. Six!",
         "Alpha beta one two three. Zeta eta four five. Six!"},
        {"blank lines fold into the separator before them", "alpha beta\n\n \nzeta eta",
         "Alpha one now. Zeta two later.", "Alpha one now.\n\n\nZeta two later."},
    });
}

} // namespace
} // namespace murla
