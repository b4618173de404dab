#include "core/delivery/SelectionPasteVerificationCandidate.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

TEST(SelectionPasteVerificationCandidateBuilder, BuildsTheExpectedValueInUtf16Units) {
    const SelectionPasteVerificationCandidateBuilder builder;
    // "text" after the emoji sits at UTF-16 offset 9 (the emoji is two units).
    const auto candidate = builder.candidate("naïve 😀 text", {9, 4}, "text", "𝄞 tune");
    ASSERT_TRUE(candidate);
    EXPECT_EQ(candidate->originalValue, "naïve 😀 text");
    EXPECT_EQ(candidate->expectedValue, "naïve 😀 𝄞 tune");
    EXPECT_EQ(candidate->insertionPoint, UTF16TextRange(16, 0));

    // An insertion point: empty original text at a caret.
    const auto inserted = builder.candidate("ab", {1, 0}, "", "X");
    ASSERT_TRUE(inserted);
    EXPECT_EQ(inserted->expectedValue, "aXb");
    EXPECT_EQ(inserted->insertionPoint, UTF16TextRange(2, 0));
}

// An empty rich-text paragraph reads as its placeholder line break, which the text written at
// its start replaces; a line break anywhere else stays part of what is expected.
TEST(SelectionPasteVerificationCandidateBuilder, AnEmptyParagraphsLineBreakMayBeTakenByTheText) {
    const SelectionPasteVerificationCandidateBuilder builder;
    const auto paragraph = builder.candidate("\n", {0, 0}, "", "hello");
    ASSERT_TRUE(paragraph);
    EXPECT_EQ(paragraph->insertionPoint, UTF16TextRange(5, 0));
    EXPECT_TRUE(paragraph->isExpected("hello"));
    EXPECT_TRUE(paragraph->isExpected("hello\n"));
    EXPECT_FALSE(paragraph->isExpected("\n"));
    EXPECT_FALSE(paragraph->isExpected("hell"));

    struct Case {
        const char* name;
        std::string value;
        UTF16TextRange range;
        std::string unexpected;
    };
    const Case cases[] = {
        {"after the line break", "\n", {1, 0}, "hello"},
        {"a line after text", "a\n", {0, 0}, "helloa"},
        {"two line breaks", "\n\n", {0, 0}, "hello\n"},
    };
    for (const auto& c : cases) {
        const auto candidate = builder.candidate(c.value, c.range, "", "hello");
        ASSERT_TRUE(candidate) << c.name;
        EXPECT_TRUE(candidate->isExpected(candidate->expectedValue)) << c.name;
        EXPECT_FALSE(candidate->isExpected(c.unexpected)) << c.name;
    }
}

TEST(SelectionPasteVerificationCandidateBuilder, RefusesWhatItCannotCheckWhole) {
    const SelectionPasteVerificationCandidateBuilder builder;
    struct Case {
        const char* name;
        std::string value;
        UTF16TextRange range;
        std::string original;
        std::string replacement;
    };
    const Case cases[] = {
        {"empty replacement", "abc", {0, 1}, "a", ""},
        {"negative location", "abc", {-1, 1}, "a", "x"},
        {"negative length", "abc", {0, -1}, "", "x"},
        {"empty range with text", "abc", {1, 0}, "b", "x"},
        {"past the end", "abc", {4, 0}, "", "x"},
        {"reaching past the end", "abc", {2, 2}, "c", "x"},
        {"other text there", "abc", {0, 1}, "b", "x"},
        // Offsets 6..7 cut the emoji "😀" (units 6 and 7) in half.
        {"ends inside a surrogate pair", "naïve 😀 text", {5, 2}, " 😀", "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(builder.candidate(c.value, c.range, c.original, c.replacement), std::nullopt)
            << c.name;
    }
}

TEST(SelectionPasteVerificationCandidateBuilder, KeepsBothValuesWithinTheMaximum) {
    const SelectionPasteVerificationCandidateBuilder small{10};
    EXPECT_TRUE(small.candidate("0123456789", {0, 1}, "0", "x"));
    EXPECT_EQ(small.candidate("0123456789x", {0, 1}, "0", "x"), std::nullopt) << "value too long";
    EXPECT_EQ(small.candidate("0123456789", {0, 1}, "0", "xy"), std::nullopt)
        << "new value too long";
    EXPECT_TRUE(small.candidate("0123456789", {0, 2}, "01", "xy"));
    EXPECT_EQ(small.candidate("", {0, 0}, "", "01234567890"), std::nullopt);

    const SelectionPasteVerificationCandidateBuilder standard;
    const std::string big(1'000'001, 'a');
    EXPECT_EQ(standard.candidate(big, {0, 1}, "a", "b"), std::nullopt);
    const std::string limit(1'000'000, 'a');
    EXPECT_TRUE(standard.candidate(limit, {0, 1}, "a", "b"));
    EXPECT_EQ(standard.candidate(limit, {0, 1}, "a", "bb"), std::nullopt);
}

} // namespace
