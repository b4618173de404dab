#include "base/Regex.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

TEST(RegexMatching, RangesAreUtf16UnitsAfterNonBmpCharacters) {
    const Regex regex("(b+)(x)?");
    // U+1F600 takes two UTF-16 units (four bytes) and "é" one unit (two bytes).
    const auto matches = regex.matches("\U0001F600\u00e9bb-b");
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].range, (Utf16Range{3, 2}));
    ASSERT_EQ(matches[0].groups.size(), 2u);
    EXPECT_EQ(matches[0].groups[0], (Utf16Range{3, 2}));
    EXPECT_FALSE(matches[0].groups[1].has_value()); // group 2 took no part
    EXPECT_EQ(matches[1].range, (Utf16Range{6, 1}));

    const auto first = regex.firstMatch("\U0001F600bx");
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->range, (Utf16Range{2, 2}));
    EXPECT_EQ(first->groups[1], (Utf16Range{3, 1}));
    EXPECT_FALSE(regex.firstMatch("none").has_value());
}

TEST(RegexMatching, OptionsAndInlineSyntax) {
    struct Case {
        std::string pattern;
        RegexOptions options;
        std::string text;
        bool found;
    };
    const Case cases[] = {
        {"hello", {}, "HeLLo", false},
        {"hello", {.caseInsensitive = true}, "HeLLo", true},
        {"(?i)hello", {}, "HeLLo", true},
        {"a.b", {}, "a\nb", false},
        {"a.b", {.dotMatchesLineSeparators = true}, "a\nb", true},
        {"^two$", {}, "one\ntwo\nthree", false},
        {"^two$", {.anchorsMatchLines = true}, "one\ntwo\nthree", true},
        {"(?<=\\$)\\d+(?= USD)", {}, "cost $42 USD", true},
        {"(?<!\\$)\\b42\\b", {}, "cost $42", false},
        {"\\b(\\w+) \\1\\b", {}, "it is is fine", true},
        {"\\p{L}+", {}, "\u00e9t\u00e9", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " on " + c.text);
        EXPECT_EQ(Regex(c.pattern, c.options).contains(c.text), c.found);
    }
    const auto match = Regex("\\b(\\w+) \\1\\b").firstMatch("it is is fine");
    ASSERT_TRUE(match.has_value());
    EXPECT_EQ(match->range, (Utf16Range{3, 5}));
}

TEST(RegexMatching, EmptyMatchesAdvanceThroughTheText) {
    const auto matches = Regex("x*").matches("a\U0001F600");
    // Before "a", before the pair and at the end; never inside the surrogate pair.
    ASSERT_EQ(matches.size(), 3u);
    EXPECT_EQ(matches[0].range, (Utf16Range{0, 0}));
    EXPECT_EQ(matches[1].range, (Utf16Range{1, 0}));
    EXPECT_EQ(matches[2].range, (Utf16Range{3, 0}));
}

TEST(RegexReplace, TemplatesReferToGroups) {
    struct Case {
        std::string pattern, text, replacement, expected;
    };
    const Case cases[] = {
        {"(\\w+)@(\\w+)", "mail ann@host now", "$2 at $1", "mail host at ann now"},
        {"\\d+", "a1b22", "\\$", "a$b$"},
        {"\\d+", "a1b22", "[$0]", "a[1]b[22]"},
        {"(o)", "f\U0001F600oo", "0$1", "f\U0001F6000o0o"},
        {"z", "abc", "$1", "abc"}, // no match: the template is never expanded
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " -> " + c.replacement);
        EXPECT_EQ(Regex(c.pattern).replaceAll(c.text, c.replacement), c.expected);
    }
    EXPECT_THROW(Regex("(a)").replaceAll("a", "$2"), RegexPatternError);
}

TEST(RegexErrors, InvalidPatternIsRefused) {
    EXPECT_THROW(Regex("(unclosed"), RegexPatternError);
    EXPECT_THROW(Regex("[z-a]"), RegexPatternError);
    EXPECT_THROW(Regex("a{2,1}"), RegexPatternError);
}

TEST(RegexErrors, CatastrophicBacktrackingReportsTimeoutNotNoMatch) {
    // Nested quantifiers over a text that almost matches explode exponentially; with the smallest
    // time limit every entry point must throw rather than report "no match".
    const Regex regex("^(a+)+$", {}, 1);
    const std::string text = std::string(40, 'a') + "!";
    EXPECT_THROW(regex.contains(text), RegexTimeout);
    EXPECT_THROW(regex.firstMatch(text), RegexTimeout);
    EXPECT_THROW(regex.matches(text), RegexTimeout);
    EXPECT_THROW(regex.replaceAll(text, "x"), RegexTimeout);
    // The same pattern still answers on a text it can decide quickly.
    EXPECT_TRUE(regex.contains("aaa"));
}

TEST(RegexObject, MovesKeepTheCompiledPattern) {
    Regex first("b");
    Regex moved(std::move(first));
    EXPECT_TRUE(moved.contains("abc"));
    Regex other("z");
    other = std::move(moved);
    EXPECT_TRUE(other.contains("abc"));
}

} // namespace
} // namespace murla
