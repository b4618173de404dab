#include "base/Unicode.hpp"

#include "support/IcuWordBoundaries.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace murla::unicode {
namespace {

// Woman technologist with a skin-tone modifier: woman, modifier, ZWJ, laptop.
const std::string kTechnologist = "\U0001F469\U0001F3FD\u200D\U0001F4BB";
// Family: man ZWJ woman ZWJ girl ZWJ boy.
const std::string kFamily = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
const std::string kFlagFr = "\U0001F1EB\U0001F1F7";
const std::string kEAcute = "e\u0301"; // decomposed

TEST(UnicodeGraphemes, EmojiSequencesCountAsOneCharacter) {
    const std::string text = "a" + kTechnologist + kFamily + kFlagFr + kEAcute + "\r\n!";
    EXPECT_EQ(graphemeCount(text), 7u);
    const std::vector<std::string_view> expected = {"a",     kTechnologist, kFamily, kFlagFr,
                                                    kEAcute, "\r\n",        "!"};
    EXPECT_EQ(graphemes(text), expected);
    EXPECT_EQ(graphemeCount(""), 0u);
    EXPECT_TRUE(graphemes("").empty());
}

TEST(UnicodeGraphemes, IllFormedBytesStayCoveredAndUnsplit) {
    // Whatever comes in from outside, the clusters must still tile the original bytes.
    const std::string text = "a\xE2\x82"
                             "b\xFF\xF0\x9F\x98\x80";
    const auto clusters = graphemes(text);
    std::string joined;
    for (auto cluster : clusters) {
        joined += cluster;
    }
    EXPECT_EQ(joined, text);
    EXPECT_EQ(clusters.size(), 5u);
    EXPECT_EQ(clusters.back(), "\xF0\x9F\x98\x80");
}

TEST(UnicodeGraphemes, CutsNeverSplitACluster) {
    const std::string text = kTechnologist + kFamily + "x" + kEAcute;
    struct Case {
        std::size_t count;
        std::string prefix, suffixFrom, suffix;
    };
    const Case cases[] = {
        {0, "", text, ""},
        {1, kTechnologist, kFamily + "x" + kEAcute, kEAcute},
        {2, kTechnologist + kFamily, "x" + kEAcute, "x" + kEAcute},
        {3, kTechnologist + kFamily + "x", kEAcute, kFamily + "x" + kEAcute},
        {4, text, "", text},
        {99, text, "", text},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        EXPECT_EQ(graphemePrefix(text, c.count), c.prefix);
        EXPECT_EQ(graphemeSuffixFrom(text, c.count), c.suffixFrom);
        EXPECT_EQ(graphemeSuffix(text, c.count), c.suffix);
    }
}

TEST(UnicodeGraphemes, Utf16BoundariesFallBetweenClustersOnly) {
    EXPECT_EQ(graphemeBoundariesUtf16(u""), (std::vector<std::size_t>{0}));
    // "e" + combining acute, a surrogate pair, a lone high surrogate, "x".
    const std::u16string text = u"e\u0301\U0001F600\xD800x";
    EXPECT_EQ(graphemeBoundariesUtf16(text), (std::vector<std::size_t>{0, 2, 4, 5, 6}));
}

// The end and position helpers read only near the place asked about (and settle ASCII on their
// own); they must agree with splitting the whole text, at every offset, on every kind of cluster.
TEST(UnicodeGraphemes, EndAndPositionHelpersAgreeWithTheFullSplit) {
    const std::string texts[] = {
        "",
        "a",
        "plain ascii, with\ttabs",
        "\r\n",
        "x\r\r\ny\n\r",
        kEAcute + "x" + kEAcute,
        "\u0301a", // starts with a lone mark
        "a" + kTechnologist + kFamily + "b",
        "\U0001F1EB\U0001F1F7\U0001F1E9",           // a flag and a lone regional indicator
        "\u1100\u1161\u11A8-\uAC00",                // Hangul jamo and a syllable
        "\u0600a.\u0600",                           // prepend joins what follows
        "\u0915\u094D\u0937\u093F.",                // Devanagari conjunct and vowel sign
        "\u0131I\u0130i \u03A3\u03C3\u03C2 \u00DF", // dotless/dotted i, sigmas, sharp s
        "`\u0301-\u0301\uFFFC\u0301\uFFFC.",        // ASCII and U+FFFC carrying marks
        "a\u200D",                                  // ends in a joiner
        "a\xE2\x82"
        "b\xFF\xF0\x9F\x98\x80.", // ill-formed bytes
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(::testing::PrintToString(text));
        const auto clusters = graphemes(text);
        EXPECT_EQ(firstGrapheme(text), clusters.empty() ? "" : clusters.front());
        EXPECT_EQ(lastGrapheme(text), clusters.empty() ? "" : clusters.back());
        std::vector<std::size_t> bounds{0};
        for (auto cluster : clusters) {
            bounds.push_back(bounds.back() + cluster.size());
        }
        for (std::size_t offset = 0; offset <= text.size() + 1; ++offset) {
            const bool expected = std::find(bounds.begin(), bounds.end(), offset) != bounds.end();
            EXPECT_EQ(isGraphemeBoundary(text, offset), expected) << offset;
        }
        for (std::size_t i = 0; i < clusters.size(); ++i) {
            EXPECT_EQ(graphemeAfter(text, bounds[i]), clusters[i]) << i;
            EXPECT_EQ(graphemeBefore(text, bounds[i + 1]), clusters[i]) << i;
        }
        for (std::size_t count = 0; count <= clusters.size() + 1; ++count) {
            EXPECT_EQ(graphemePrefixLength(text, count), graphemePrefix(text, count).size())
                << count;
        }
    }
}

TEST(UnicodeEncoding, RepairsIllFormedSequencesAndKeepsValidText) {
    struct Case {
        std::string input, repaired;
    };
    const Case cases[] = {
        {"plain \u00e9\U0001F600", "plain \u00e9\U0001F600"},
        {std::string("a\0b", 3), std::string("a\0b", 3)},
        {"a\xFF"
         "b",
         "a\uFFFD"
         "b"},
        {"\xC3", "\uFFFD"}, // truncated at the end
        {"\xE2\x82"
         "x",
         "\uFFFDx"},                            // truncated three-byte sequence: one U+FFFD
        {"\xC0\xAF", "\uFFFD\uFFFD"},           // overlong "/"
        {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"}, // encoded surrogate
        {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"}, // beyond U+10FFFF
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.input));
        EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired);
        EXPECT_EQ(repairUtf8(c.input), c.repaired);
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.input)));
        // Every reader agrees with the repair on what the text is.
        EXPECT_EQ(toUtf8(toUtf16(c.input)), c.repaired);
        EXPECT_EQ(fromScalars(toScalars(c.input)), c.repaired);
        EXPECT_EQ(utf16Length(c.input), toUtf16(c.repaired).size());
    }
}

TEST(UnicodeEncoding, ConvertsBetweenEncodingsAndRefusesNonScalars) {
    const std::string text = "\u00e9\U0001F600z";
    EXPECT_EQ(toUtf16(text), u"\u00e9\U0001F600z");
    EXPECT_EQ(toScalars(text), U"\u00e9\U0001F600z");
    EXPECT_EQ(fromCodePoint(U'\U0001F600'), "\U0001F600");
    EXPECT_EQ(fromCodePoint(0xD800), "\uFFFD");
    EXPECT_EQ(fromCodePoint(0x110000), "\uFFFD");
    const char16_t lone[] = {u'a', 0xD83D, u'b', 0xDE00};
    EXPECT_EQ(toUtf8(std::u16string_view(lone, 4)), "a\uFFFDb\uFFFD");
}

TEST(UnicodeEncoding, NextScalarStepsOverWholeSequencesAndMaximalIllFormedParts) {
    struct Case {
        std::string text;
        char32_t scalar;
        std::size_t next;
    };
    const Case cases[] = {
        {"a", U'a', 1},
        {"\u00e9x", U'\u00e9', 2},
        {"\U0001F600", U'\U0001F600', 4},
        {"\xE2\x82", U'\uFFFD', 2}, // truncated three-byte sequence: one replacement
        {"\xC0\xA0", U'\uFFFD', 1}, // overlong space is not a space
        {"\x80 ", U'\uFFFD', 1},    // stray continuation byte
        {"\xE2 ", U'\uFFFD', 1},    // the space after a broken lead stays its own scalar
    };
    for (const auto& c : cases) {
        std::size_t index = 0;
        EXPECT_EQ(nextScalar(c.text, index), c.scalar) << c.next;
        EXPECT_EQ(index, c.next);
    }
}

TEST(UnicodeOffsets, MapBetweenBytesAndUtf16AfterNonBmpCharacters) {
    // Bytes: "a" 0, U+1F600 1..4, "é" 5..6, "b" 7. UTF-16: a 0, pair 1..2, é 3, b 4.
    const std::string text = "a\U0001F600\u00e9b";
    EXPECT_EQ(utf16Length(text), 5u);
    struct ByteCase {
        std::size_t byte, utf16;
    };
    for (const auto& c : {ByteCase{0, 0}, ByteCase{1, 1}, ByteCase{3, 1}, ByteCase{5, 3},
                          ByteCase{6, 3}, ByteCase{7, 4}, ByteCase{8, 5}, ByteCase{100, 5}}) {
        EXPECT_EQ(utf16OffsetFromUtf8(text, c.byte), c.utf16) << "byte " << c.byte;
    }
    for (const auto& c : {ByteCase{0, 0}, ByteCase{1, 1}, ByteCase{1, 2}, ByteCase{5, 3},
                          ByteCase{7, 4}, ByteCase{8, 5}, ByteCase{8, 100}}) {
        EXPECT_EQ(utf8OffsetFromUtf16(text, c.utf16), c.byte) << "utf16 " << c.utf16;
    }
    EXPECT_EQ(substringUtf16(text, 1, 2), "\U0001F600");
    EXPECT_EQ(substringUtf16(text, 3, 100), "\u00e9b");
    EXPECT_EQ(substringUtf16(text, 4, std::size_t(-1)), "b");
    EXPECT_EQ(substringUtf16(text, 9, 1), "");
}

TEST(UnicodeWhiteSpace, TrimSetIsUnicodeWhiteSpaceNotAsciiIsspace) {
    // Byte-wise isspace() sees none of the multi-byte members; look-alikes that are not white
    // space (zero-width space, BOM, information separators) must stay.
    for (char32_t c : {U'\u0085', U'\u2028', U'\u2029', U'\u00A0', U'\u3000', U'\u2009', U'\t',
                       U'\n', U'\v', U'\f', U'\r', U' '}) {
        EXPECT_TRUE(isWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
    for (char32_t c : {U'\u200B', U'\uFEFF', U'\u0000', U'\u001C', U'\u180E', U'x'}) {
        EXPECT_FALSE(isWhiteSpace(c)) << std::hex << static_cast<unsigned>(c);
    }
    EXPECT_TRUE(isLineBreak(U'\u2028'));
    EXPECT_TRUE(isLineBreak(U'\u0085'));
    EXPECT_FALSE(isLineBreak(U'\u00A0'));
    EXPECT_FALSE(isLineBreak(U'\t'));

    const std::string padded = "\u0085\u00A0 \t\u2028Hi \u00A0there\u3000\u2029\r\n";
    EXPECT_EQ(trim(padded), "Hi \u00A0there");
    EXPECT_EQ(trimStart(padded), "Hi \u00A0there\u3000\u2029\r\n");
    EXPECT_EQ(trimEnd(padded), "\u0085\u00A0 \t\u2028Hi \u00A0there");
    // A zero-width space is not white space, so it stops the trim.
    EXPECT_EQ(trim(" \u200B "), "\u200B");
    EXPECT_EQ(trim("\u2028\u00A0"), "");
    EXPECT_EQ(trimEnd(" \n"), "");
    EXPECT_TRUE(isBlank(""));
    EXPECT_TRUE(isBlank("\u00A0\u2028\u0085"));
    EXPECT_FALSE(isBlank(" \u200B"));
    EXPECT_EQ(collapseWhiteSpace("\u00A0a \t\u2028 b\u0085"), " a b ");
}

TEST(UnicodeCase, RootMappingsIgnoreTheProcessLocale) {
    EXPECT_EQ(toLower("\u0130STANBUL"), "i\u0307stanbul"); // root, never Turkish dotless rules
    EXPECT_EQ(toUpper("stra\u00dfe i"), "STRASSE I");
    EXPECT_EQ(toLower("\u03a3\u039f\u03a3"), "\u03c3\u03bf\u03c2"); // final sigma
    EXPECT_EQ(capitalizeFirst("\u00e9cole"), "\u00c9cole");
    EXPECT_EQ(capitalizeFirst("e\u0301cole"), "E\u0301cole");
    EXPECT_EQ(capitalizeFirst(""), "");
}

TEST(UnicodeNormalization, CanonicalEquivalenceOfComposedAndDecomposed) {
    const std::string composed = "caf\u00e9";
    const std::string decomposed = "cafe\u0301";
    EXPECT_EQ(nfc(decomposed), composed);
    EXPECT_EQ(nfd(composed), decomposed);
    EXPECT_TRUE(isNfc(composed));
    EXPECT_FALSE(isNfc(decomposed));
    EXPECT_FALSE(isNfc("\xFF"));
    EXPECT_TRUE(canonicallyEqual(composed, decomposed));
    // Marks in a different order but the same canonical class sequence are equivalent...
    EXPECT_TRUE(canonicallyEqual("a\u0323\u0302", "a\u0302\u0323"));
    // ...case still matters, and compatibility variants are not canonical equivalents.
    EXPECT_FALSE(canonicallyEqual("CAF\u00c9", composed));
    EXPECT_FALSE(canonicallyEqual("\uFB01", "fi"));
}

TEST(UnicodeFolding, EachFoldOnCaseDiacriticsAndWidth) {
    struct Case {
        std::string input, caseOnly, diacritics, width;
    };
    const Case cases[] = {
        {"\u00d1", "\u00f1", "n", "n"},
        {"N\u0303", "\u00f1", "n", "n"}, // decomposed input folds the same way
        {"\uff46\uff55\uff4c\uff4c", "\uff46\uff55\uff4c\uff4c", "\uff46\uff55\uff4c\uff4c",
         "full"},
        {"\uff26\uff35\uff2c\uff2c", "\uff46\uff55\uff4c\uff4c", "\uff46\uff55\uff4c\uff4c",
         "full"},
        // Full case folding keeps the dot of capital dotted I as a mark; dropping diacritics
        // then leaves a plain i.
        {"\u0130", "i\u0307", "i", "i"},
        {"D\u00edas", "d\u00edas", "dias", "dias"},
        {"Stra\u00dfe", "strasse", "strasse", "strasse"},
        {"\uff76\uff9e", "\uff76\uff9e", "\uff76\uff9e", "\u30ab"}, // halfwidth ka + voicing mark
        {"\uFB01 \u2460", "fi \u2460", "fi \u2460", "fi \u2460"}, // other compatibility forms stay
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(foldCase(c.input), c.caseOnly);
        EXPECT_EQ(foldCaseDiacritics(c.input), c.diacritics);
        EXPECT_EQ(foldCaseDiacriticsWidth(c.input), c.width);
    }
    // Pure ASCII folds without ICU; it must give what ICU gives (full lower-casing and full
    // folding agree on ASCII), control characters and NUL included.
    std::string ascii;
    for (int c = 0; c < 0x80; ++c) {
        ascii.push_back(static_cast<char>(c));
    }
    EXPECT_EQ(foldCase(ascii), toLower(ascii));
    EXPECT_EQ(foldCase("K\u212A"), "kk"); // the Kelvin sign still takes the ICU path
}

TEST(UnicodeProperties, GeneralCategoriesAndNumericType) {
    struct Case {
        char32_t c;
        bool letter, mark, number, alphabetic, punctuation, numericType;
    };
    const Case cases[] = {
        {U'a', true, false, false, true, false, false},
        {U'\u0301', false, true, false, false, false, false},
        {U'\u0903', false, true, false, true, false, false}, // spacing mark, alphabetic
        {U'7', false, false, true, false, false, true},
        {U'\u2167', false, false, true, true, false, true},  // Roman numeral eight: Nl
        {U'\u00BD', false, false, true, false, false, true}, // one half: No
        {U'\u4E09', true, false, false, true, false, true},  // CJK "three": Lo with a value
        {U'!', false, false, false, false, true, false},
        {U'\U0001F600', false, false, false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<unsigned>(c.c));
        EXPECT_EQ(isLetter(c.c), c.letter);
        EXPECT_EQ(isMark(c.c), c.mark);
        EXPECT_EQ(isNumber(c.c), c.number);
        EXPECT_EQ(isAlphabetic(c.c), c.alphabetic);
        EXPECT_EQ(isAlphanumeric(c.c), c.letter || c.mark || c.number);
        EXPECT_EQ(isPunctuation(c.c), c.punctuation);
        EXPECT_EQ(hasNumericType(c.c), c.numericType);
    }
    EXPECT_TRUE(isSpaceSeparator(U'\u00A0'));
    EXPECT_FALSE(isSpaceSeparator(U'\t'));
    EXPECT_TRUE(isUppercase(U'\u00c9'));
    EXPECT_TRUE(isLowercase(U'\u00df'));
    EXPECT_FALSE(isUppercase(U'1'));
}

std::vector<std::size_t> segmentEnds(std::string_view text) {
    std::vector<std::size_t> out;
    for (const auto& segment : wordSegments(text)) {
        out.push_back(segment.byteOffset + segment.byteLength);
    }
    return out;
}

TEST(UnicodeWords, BoundariesMatchIcuOnEveryShortAsciiText) {
    // One character of each kind the word rules tell apart, and a few they treat alike.
    const std::string kinds = "aZ@09 .:'\",;_\n\r\t\x0b\x0c-/!#";
    std::string text;
    for (std::size_t length = 1; length <= 4; ++length) {
        std::vector<std::size_t> digits(length, 0);
        for (bool more = true; more;) {
            text.clear();
            for (const std::size_t d : digits) {
                text += kinds[d];
            }
            ASSERT_EQ(segmentEnds(text), test::icuWordBoundaries(text)) << "\"" << text << "\"";
            std::size_t position = 0;
            while (position < length && ++digits[position] == kinds.size()) {
                digits[position++] = 0;
            }
            more = position < length;
        }
    }
}

TEST(UnicodeWords, BoundariesMatchIcuAcrossAsciiAndOtherScripts) {
    const std::vector<std::string> pieces{
        "word",
        "Don't",
        "e.g.",
        "1,000.5",
        "team3@example.com",
        "a_b",
        " ",
        "  ",
        "\n",
        "\r\n",
        "\r",
        ".",
        ",",
        "'",
        "\"",
        ":",
        "-",
        "\t",
        "caf\u00e9",
        "e\u0301",
        "\u0301",
        "\u2019",
        "\u2014",
        "\u00a0",
        "\u00e9t\u00e9",
        kFamily,
        "\U0001F1FA\U0001F1F8",
        "\U0001F1FA",
        "\u0e20\u0e32\u0e29\u0e32",
        "\u65e5\u672c\u8a9e",
        "\u30ab\u30bf",
        "\u05e9\u05dc\u05d5\u05dd",
        "\u200d",
        "\u00ad",
        "\u2028",
    };
    std::mt19937 random(11);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const int count = 1 + static_cast<int>(random() % 24);
        for (int i = 0; i < count; ++i) {
            text += pieces[random() % pieces.size()];
        }
        ASSERT_EQ(segmentEnds(text), test::icuWordBoundaries(text)) << "\"" << text << "\"";
    }
}

TEST(UnicodeWords, SegmentsCoverTheTextAndMarkWords) {
    const std::string text = "Don't stop, caf\u00e9 42\u2014" + kFamily + "!";
    const auto segments = wordSegments(text);
    std::vector<std::pair<std::string, bool>> seen;
    std::size_t offset = 0;
    for (const auto& s : segments) {
        EXPECT_EQ(s.byteOffset, offset);
        EXPECT_EQ(s.text, text.substr(s.byteOffset, s.byteLength));
        offset += s.byteLength;
        seen.emplace_back(std::string(s.text), s.isWordLike);
    }
    EXPECT_EQ(offset, text.size());
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Don't", true},   {" ", false},        {"stop", true}, {",", false},
        {" ", false},      {"caf\u00e9", true}, {" ", false},   {"42", true},
        {"\u2014", false}, {kFamily, false},    {"!", false}};
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(wordSegments("").empty());
}

} // namespace
} // namespace murla::unicode
