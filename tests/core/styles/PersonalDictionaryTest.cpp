/*
 * Checks the clean-up of user-entered term lists and the document that stores them. Free text goes
 * through terms, which splits it and yields the same normal form that normalizedTerms gives for a
 * ready list, while text turns a list back into something terms can read. The document's
 * constructor applies the clean-up and settles conflicts between its two lists, but assigning its
 * fields or decoding JSON bypasses both. Each test builds its own input, so the tests share no
 * state.
 */
#include "core/styles/PersonalDictionary.hpp"
#include "base/Json.hpp"

#include "Repeated.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using DictionaryNormalizer = PersonalDictionaryTextNormalizer;
using Terms = std::vector<Text>;

using test::repeated;

TEST(PersonalDictionaryTest, FreeTextSplitsAtLineFeedsAndCommasOnly) {
    struct Case {
        const char* text;
        bool caseSensitive;
        Terms expected;
    };
    // Ignoring case, the three spellings of postgres collapse into the first one met; otherwise
    // all three stay. The no-break space before San is trimmed like a blank, and the tab and blank
    // inside New York become one blank.
    const Case cases[] = {
        {"Postgres, postgres\nPOSTGRES", false, {"Postgres"}},
        {"Postgres, postgres\nPOSTGRES", true, {"Postgres", "postgres", "POSTGRES"}},
        {"a,,b,\n\n c ", false, {"a", "b", "c"}},
        {"one;two", false, {"one;two"}},
        // A carriage return does not split the list; inside a term it is white space.
        {"one\rtwo\r\nthree", false, {"one two", "three"}},
        {" New\t York ,\u00a0San  Francisco", false, {"New York", "San Francisco"}},
        {"", false, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DictionaryNormalizer::terms(c.text, c.caseSensitive), c.expected) << c.text;
    }
}

TEST(PersonalDictionaryTest, LimitsTermCountAndLength) {
    Terms many;
    for (int i = 0; i < 100; ++i) {
        many.emplace_back("term" + std::to_string(i));
    }
    const Terms first80 = DictionaryNormalizer::normalizedTerms(many, true);
    ASSERT_EQ(first80.size(), 80u);
    EXPECT_EQ(first80.back(), "term79");

    // A duplicate among the first terms lets a later one move up; the first spelling stays.
    many[5] = "TERM4";
    many[0] = "Term0";
    // Duplicates go before the count is cut: 100 entries less one repeat leave 99, and the 80th of
    // those is term80. Cutting first would leave 79 terms ending in term79.
    const Terms withRepeat = DictionaryNormalizer::normalizedTerms(many, false);
    ASSERT_EQ(withRepeat.size(), 80u);
    EXPECT_EQ(withRepeat.front(), "Term0");
    EXPECT_EQ(withRepeat[4], "term4");
    EXPECT_EQ(withRepeat.back(), "term80");

    // Characters are user-perceived: a family emoji is one character of seven scalars.
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466";
    // One family takes 25 bytes in UTF-8, so a cut at 80 bytes would land inside the fourth copy
    // and one at 80 scalars inside the twelfth.
    const Terms cut = DictionaryNormalizer::normalizedTerms({Text(repeated(family, 100))}, true);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut.front(), repeated(family, 80));

    // Terms equal in their first 80 characters are one term once cut.
    const Terms longTerms = DictionaryNormalizer::normalizedTerms(
        {Text(repeated("a", 80) + "x"), Text(repeated("a", 80) + "y")}, true);
    EXPECT_EQ(longTerms, (Terms{Text(repeated("a", 80))}));
}

TEST(PersonalDictionaryTest, NormalisingIsIdempotentWhenACutLandsOnABlank) {
    // 79 letters, a blank, then more: the cut at 80 would otherwise end in a blank.
    const Terms raw{Text(repeated("b", 79) + " tail"), Text("  x  ")};
    const Terms once = DictionaryNormalizer::normalizedTerms(raw, false);
    EXPECT_EQ(once, (Terms{Text(repeated("b", 79)), Text("x")}));
    EXPECT_EQ(DictionaryNormalizer::normalizedTerms(once, false), once);
    // Text must join terms with a separator that terms splits at, or the two would come back as
    // one.
    EXPECT_EQ(DictionaryNormalizer::terms(DictionaryNormalizer::text(once), false), once);
}

TEST(PersonalDictionaryTest, NeverCorrectTermsWinOverPreferredTerms) {
    const PersonalDictionaryDocument document({"Figma", "Notion", "figma"}, {"notion"}, false);
    EXPECT_EQ(document.preferredTerms, (Terms{"Figma"}));
    EXPECT_EQ(document.neverCorrectTerms, (Terms{"notion"}));

    // The flag also governs the comparison between the two lists: with case respected, "Notion"
    // and "notion" differ and both stay.
    const PersonalDictionaryDocument caseSensitive({"Figma", "Notion"}, {"notion"}, true);
    EXPECT_EQ(caseSensitive.preferredTerms, (Terms{"Figma", "Notion"}));

    EXPECT_TRUE(PersonalDictionaryDocument({" ", "\n\t"}, {}, true).isEmpty());
    EXPECT_FALSE(PersonalDictionaryDocument({}, {"x"}, false).isEmpty());
}

TEST(PersonalDictionaryTest, JsonKeepsStoredListsAsTheyAre) {
    Terms stored;
    for (int i = 0; i < 200; ++i) {
        stored.emplace_back("t" + std::to_string(i % 150));
    }
    PersonalDictionaryDocument document;
    // Plain assignment skips the constructor's clean-up, so t0 to t49 stand in the list twice and
    // the blanks around "spaced" remain.
    document.preferredTerms = stored;
    document.neverCorrectTerms = {"  spaced  "};
    document.isCaseSensitive = true;

    const std::string json = encodeJson(toJson(document));
    // Searching backwards from position 0 can match only at the very start, which makes this a
    // prefix test.
    EXPECT_EQ(json.rfind(R"({"preferredTerms":["t0",)", 0), 0u);
    EXPECT_NE(json.find(R"("neverCorrectTerms":["  spaced  "],"isCaseSensitive":true})"),
              std::string::npos);

    const auto decoded = decodeJson<PersonalDictionaryDocument>(json);
    EXPECT_EQ(decoded, document);
    EXPECT_EQ(decoded.preferredTerms.size(), 200u);

    // A missing flag is an error, not a silent default, and so is a string where a list belongs.
    EXPECT_THROW(
        decodeJson<PersonalDictionaryDocument>(R"({"preferredTerms":[],"neverCorrectTerms":[]})"),
        DecodingError);
    EXPECT_THROW(decodeJson<PersonalDictionaryDocument>(
                     R"({"preferredTerms":"a","neverCorrectTerms":[],"isCaseSensitive":false})"),
                 DecodingError);
}

} // namespace
} // namespace murla
