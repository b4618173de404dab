/*
 * Runs original and rewritten texts through the small-fix filter and checks the text that comes
 * out together with a count for each kind of edit. The tables hold rows that expectFiltered feeds
 * one by one to a single filter, so a result must not depend on the rows before it. One generated
 * text of 400 words checks how words are aligned when many of them repeat. The remaining tests pin
 * the wording shown in the settings and the stub's sentence correction and polishing, which do not
 * go through the filter.
 */
#include "core/rewrite/RewriteSmallFixFilter.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

// The counts default to zero, so a row that gives only strings also asserts that no edit was
// counted. Rows fill the fields by position: a tail of `0, 0, 0, 1, 0` means one restored dash
// separator. Reordering the fields would silently change what the rows mean.
struct FilterCase {
    const char* name;
    std::string candidate;
    std::string original;
    std::string expected;
    int casing = 0;
    int periods = 0;
    int punctuation = 0;
    int dashes = 0;
    int longDashes = 0;
};

// Uses EXPECT rather than ASSERT, so one failing row does not hide the rows after it; the row's
// name is printed with each failure.
void expectFiltered(const std::vector<FilterCase>& cases) {
    const RewriteSmallFixFilter filter;
    for (const auto& c : cases) {
        const RewriteSmallFixFilterResult result = filter.filter(c.candidate, c.original);
        EXPECT_EQ(result.text, c.expected) << c.name;
        EXPECT_EQ(result.restoredCasingCount, c.casing) << c.name;
        EXPECT_EQ(result.removedTerminalPeriodCount, c.periods) << c.name;
        EXPECT_EQ(result.restoredTerminalPunctuationCount, c.punctuation) << c.name;
        EXPECT_EQ(result.restoredDashSeparatorCount, c.dashes) << c.name;
        EXPECT_EQ(result.normalizedLongDashCount, c.longDashes) << c.name;
        // The flags have no column of their own: each must be true exactly when its count is above
        // zero.
        EXPECT_EQ(result.removedInitialCapitalization, c.casing > 0) << c.name;
        EXPECT_EQ(result.removedFinalPeriod, c.periods > 0) << c.name;
        // Holds for all five counts, so an edit that changes the text without being counted shows
        // up here or in the count checks above.
        EXPECT_EQ(result.didChange(),
                  c.casing + c.periods + c.punctuation + c.dashes + c.longDashes > 0)
            << c.name;
    }
}

// A run is matched by the words on both sides of it, and only the dash is taken from the original
// while the candidate's spacing stays. In the row with three runs, the first gets the original's
// en dash and the second its em dash; no original run is left for the third, so its em dash
// becomes a hyphen. That gives two restored and one normalized. A dash that the rewrite dropped is
// not put back.
TEST(RewriteSmallFixFilter, RestoresDashSeparators) {
    expectFiltered({
        {"no dash in the candidate", "Wait really", "Wait \u2014 really", "Wait really"},
        {"hyphen between the same words gets the em dash back, candidate spacing", "Wait - really",
         "Wait\u2014really", "Wait \u2014 really", 0, 0, 0, 1, 0},
        {"same dash text counts nothing", "Wait - really", "Wait-really", "Wait - really"},
        {"introduced em dash becomes a hyphen", "Wait \u2014 really", "Wait really",
         "Wait - really", 0, 0, 0, 0, 1},
        {"two em dashes become one hyphen", "Wait \u2014\u2014 really", "Wait really",
         "Wait - really", 0, 0, 0, 0, 1},
        {"introduced hyphens stay", "Wait -- really", "Wait really", "Wait -- really"},
        {"each original run is matched once, in order", "a - b a - b a \u2014 b",
         "a \u2013 b a \u2014 b", "a \u2013 b a \u2014 b a - b", 0, 0, 0, 2, 1},
        {"a missing neighbour must be missing on both sides", "\u2014 done", "x \u2014 done",
         "- done", 0, 0, 0, 0, 1},
    });
}

// A word gets its original spelling back only when the two differ in case alone, and a capital "I"
// standing as the pronoun is exempt. In the alignment row "The" and "DOG" are restored, which
// makes two, while the inserted "really" and the replacement "a" stay as the rewrite wrote them.
// Composed and decomposed accents compare as equal, so the candidate's form is kept and nothing is
// counted.
TEST(RewriteSmallFixFilter, RestoresCasingOfOtherwiseEqualWords) {
    expectFiltered({
        {"capitalised first word", "Hello there", "hello there", "hello there", 1},
        {"the pronoun keeps its capital", "I think so", "i think so", "I think so"},
        {"mixed case comes back", "IPhone and MacOS", "iPhone and macOS", "iPhone and macOS", 2},
        {"a changed word is left alone, its neighbours are still compared", "The Quick fox",
         "teh quick fox", "The quick fox", 1},
        {"words are aligned across insertions and replacements",
         "The cat really saw the DOG and a bird", "the cat saw the dog and the bird",
         "the cat really saw the dog and a bird", 2},
        {"canonically equal spellings are not a casing change", "caf\u00E9 now", "cafe\u0301 now",
         "caf\u00E9 now"},
        {"words differing beyond case do not count", "goodbye", "hello", "goodbye"},
    });
}

// Each line counts at most one edit, even when a mark is restored and a stray period goes with it:
// "Is it?." becomes "Is it?" with a punctuation count of one and a period count of zero. Lines are
// paired by position, so three lines against two leave the whole text alone.
TEST(RewriteSmallFixFilter, RestoresTheOriginalFinalPunctuation) {
    expectFiltered({
        {"period after a question mark goes", "Is it?.", "Is it?", "Is it?", 0, 0, 1},
        {"exclamation comes back in place of a period", "Wow.", "Wow!", "Wow!", 0, 0, 1},
        {"dropped question mark returns before the closing quote", "He asked \"why\"",
         "He asked \"why?\"", "He asked \"why?\"", 0, 0, 1},
        {"stray period after the right mark is one edit", "Done!.", "Done!", "Done!", 0, 0, 1},
        {"three periods stay three periods", "Wait...", "Wait...", "Wait..."},
        {"full-width question mark", "\u672C\u5F53\u3002", "\u672C\u5F53\uFF1F",
         "\u672C\u5F53\uFF1F", 0, 0, 1},
        {"lines are compared by position", "One?\nTwo.", "One!\nTwo!", "One!\nTwo!", 0, 0, 2},
        {"a different number of lines changes nothing", "One.\nTwo.\nThree.", "One!\nTwo!",
         "One.\nTwo.\nThree."},
    });
}

// A final period goes only when the original line lacks it and the text before it gives no reason
// to keep it. Abbreviations, initials, an unclosed backtick, a preceding period or ellipsis, and a
// line holding nothing else are such reasons. Line breaks come through as the candidate wrote
// them; in the CR LF row one capital and two periods go, giving 1 and 2.
TEST(RewriteSmallFixFilter, RemovesGeneratedFinalPeriods) {
    expectFiltered({
        {"added period goes", "see you soon.", "see you soon", "see you soon", 0, 1},
        {"period before a closing quote goes", "say \"yes.\"", "say \"yes\"", "say \"yes\"", 0, 1},
        {"original period keeps it", "see you soon.", "see you soon.", "see you soon."},
        {"protected abbreviation", "ask the dr.", "ask the dr", "ask the dr."},
        {"abbreviation in any case", "see Dr.", "see Dr", "see Dr."},
        {"dotted abbreviation", "use tabs e.g.", "use tabs e.g", "use tabs e.g."},
        {"initials", "signed J.R.", "signed J.R", "signed J.R."},
        {"a single letter is not initials", "plan A.", "plan A", "plan A", 0, 1},
        {"inside an open code span", "run `npm test.", "run `npm test", "run `npm test."},
        {"after a closed code span", "run `npm test`.", "run `npm test`", "run `npm test`", 0, 1},
        {"after another period", "and so..", "and so", "and so.."},
        {"after an ellipsis", "and so\u2026.", "and so", "and so\u2026."},
        {"a line that is only a period", ".", "", "."},
        {"more lines than the original", "one.\ntwo.", "one", "one.\ntwo."},
        {"line by line, empty lines included", "first.\n\nthird.", "first\n\nthird.",
         "first\n\nthird.", 0, 1},
        {"CR LF lines split like LF lines", "First line.\r\nsecond line.\r\n",
         "first line\r\nsecond line\r\n", "first line\r\nsecond line\r\n", 1, 2},
        {"Unicode line separators", "one.\u2028two.", "one\u2028two", "one\u2028two", 0, 2},
    });
}

// An em dash replaced by the original's hyphen counts as a restored separator, not as a normalized
// long dash. "Ship" and "Today" make two casing edits, and the period adds one.
TEST(RewriteSmallFixFilter, AllStepsTogether) {
    expectFiltered({
        {"dash, casing and period", "Ship it \u2014 Today.", "ship it - today", "ship it - today",
         2, 1, 0, 1, 0},
    });
}

// Dashes, backticks and line ends are found from their bytes and the text around them; a mark
// riding on a character, a cluster of several scalars or a letter behind a leading underscore
// must still count exactly as whole characters do.
TEST(RewriteSmallFixFilter, ReadsCharactersNotBytesOnTrickyText) {
    expectFiltered({
        {"a dash carrying a mark is no dash", "Wait \u2014\u0301 really", "Wait really",
         "Wait \u2014\u0301 really"},
        {"a mixed dash run is one run", "a -\u2013- b", "a \u2014 b", "a \u2014 b", 0, 0, 0, 1},
        {"a backtick carrying a mark opens no code span", "run `\u0301code.", "run `\u0301code",
         "run `\u0301code", 0, 1},
        {"period after a flag goes", "Go \U0001F1EB\U0001F1F7.", "Go \U0001F1EB\U0001F1F7",
         "Go \U0001F1EB\U0001F1F7", 0, 1},
        {"period after a combining mark goes", "Done e\u0301.", "Done e\u0301", "Done e\u0301", 0,
         1},
        {"initials with a dotted capital I and sharp s", "per \u0130.\u00DF.", "per \u0130.\u00DF",
         "per \u0130.\u00DF."},
        {"full-width mark comes back before a corner bracket", "Is it ready\u300D",
         "Is it ready\uFF1F\u300D", "Is it ready\uFF1F\u300D", 0, 0, 1},
        {"sharp s and final sigma fold like their capitals", "STRASSE und \u039F\u0394\u039F\u03A3",
         "stra\u00DFe und \u03BF\u03B4\u03BF\u03C2", "stra\u00DFe und \u03BF\u03B4\u03BF\u03C2", 2},
        {"dotless i is its own letter", "Istanbul and Izmir", "\u0131stanbul and izmir",
         "Istanbul and izmir", 1},
        {"a word behind an underscore", "_Foo bar", "_foo bar", "_foo bar", 1},
    });
}

TEST(RewriteSmallFixFilter, AlignsLongTextsWithRepeatedWords) {
    // Repeated words make many alignments equally short; every one of them pairs each kept
    // original word with an equal candidate word, so all capitals go and insertions stay.
    std::string original;
    std::string candidate;
    std::string expected;
    int capitalised = 0;
    // Builds the three texts in step. With only thirteen different words, each one occurs about
    // thirty times.
    for (int i = 0; i < 400; ++i) {
        const std::string word = "word" + std::to_string(i % 13);
        original += (i ? " " : "") + word;
        // Leaves before the capital is counted. At i = 56, for example, the word would also have
        // been capitalised (56 % 7 is 0), but it is absent from the candidate and so must not add
        // to the expected count.
        if (i % 17 == 5) {
            continue; // dropped by the rewrite
        }
        std::string written = word;
        if (i % 7 == 0) {
            written[0] = 'W';
            ++capitalised;
        }
        candidate += (candidate.empty() ? "" : " ") + written;
        expected += (expected.empty() ? "" : " ") + word;
        // The inserted words occur nowhere in the original, so their capital has nothing to be
        // compared with and must survive.
        if (i % 11 == 3) {
            const std::string inserted = "Inserted" + std::to_string(i);
            candidate += " " + inserted;
            expected += " " + inserted;
        }
    }
    const RewriteSmallFixFilterResult result = RewriteSmallFixFilter().filter(candidate, original);
    // Words the rewrite dropped are missing from the expected text as well: the filter does not
    // bring them back.
    EXPECT_EQ(result.text, expected);
    EXPECT_EQ(result.restoredCasingCount, capitalised);
}

// Pins the exact wording, so any change to the description has to be made here too.
TEST(RewriteSmallFixPolicyCopy, DescribesTheFilter) {
    EXPECT_EQ(RewriteSmallFixPolicyCopy::settingsDescription,
              "Selected-text Fix and Native: preserves your capitalization, omitted final "
              "periods, and dash style when words are otherwise unchanged. Translate and "
              "Dictation are unaffected.");
}

TEST(RewriteStub, CorrectsOnlyTheKnownTestSentence) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"  i   testing how\tit work ", "I'm testing how it works."},
        {"I TESTING HOW IT WORK!", "I'm testing how it works!"},
        {"I testing how it work?", "I'm testing how it works?"},
        {"I'm testing how it works.", std::nullopt},
        {"I testing how it works", std::nullopt},
        {"please fix this", std::nullopt},
        {" \n ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(RewriteStub::obviousShortGrammarCorrection(text), expected) << text;
    }
}

// Text of whitespace alone comes back unchanged. Otherwise whitespace runs, line breaks included,
// shrink to one space, the first letter is capitalised even when accented, and a period is added
// unless "?" or "!" already ends the text. The known test sentence gets its correction here as
// well.
TEST(RewriteStub, PolishesAnyText) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"  \n\t", "  \n\t"},
        {"  hello \n  world ", "Hello world."},
        {"is it?", "Is it?"},
        {"wow!", "Wow!"},
        {"\u00E9t\u00E9", "\u00C9t\u00E9."},
        {"i testing how it work", "I'm testing how it works."},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(RewriteStub::polish(text), expected) << text;
    }
}

} // namespace
} // namespace murla
