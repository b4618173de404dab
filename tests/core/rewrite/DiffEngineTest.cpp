/*
 * Runs DiffEngine::diffWords on pairs of texts and follows the result through DiffEngine::hunks
 * and back to text. Hand-written cases pin the exact tokens, and a seeded random test compares the
 * number of kept tokens with an independently computed longest common subsequence. The hunk tests
 * then rebuild either text by passing the ids of rejected hunks to DiffEngine::revisedText, and
 * the JSON tests check that tokens and hunks survive encoding, ids included. Tokens carry a fresh
 * id on every run, so most comparisons go through describe(), which leaves the id out.
 */
#include "core/rewrite/DiffEngine.hpp"
#include "base/Json.hpp"

#include "base/Unicode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace murla {
namespace {

using Op = DiffOperation;

// A DiffToken without its id, since the id differs on every run and cannot be written into a table
// of cases.
struct Expected {
    Op operation;
    std::string text;
};

// Brackets make white space at the edges of a token visible, as in "delete[quick] ". The overload
// below must produce the same format, because the tests compare the two strings directly.
std::string describe(const std::vector<DiffToken>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        out += std::string(rawValue(token.operation)) + "[" + token.text.str() + "] ";
    }
    return out;
}

std::string describe(const std::vector<Expected>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        out += std::string(rawValue(token.operation)) + "[" + token.text + "] ";
    }
    return out;
}

// Collects unchanged hunks as well as changed ones. That is harmless when the set is passed as the
// rejected ids, because unchanged ids have no effect there.
std::set<int> allIds(const std::vector<DiffHunk>& hunks) {
    std::set<int> ids;
    for (const auto& hunk : hunks) {
        ids.insert(hunk.id);
    }
    return ids;
}

// Texts of n word tokens separated by single spaces, `trailing` appended.
std::string words(const std::string& prefix, int count, const std::string& trailing) {
    // A count of n gives n words and n - 1 single spaces, so words("o", 500, " ") is 500 + 499 + 1
    // = 1,000 tokens once the trailing space is counted.
    std::string out;
    for (int i = 0; i < count; ++i) {
        out += (i > 0 ? " " : "") + prefix + std::to_string(i);
    }
    return out + trailing;
}

TEST(DiffEngineWords, ProducesWordAndWhiteSpaceTokens) {
    struct Case {
        const char* name;
        std::string original;
        std::string revised;
        std::vector<Expected> expected;
    };
    const std::vector<Case> cases = {
        {"both empty", "", "", {}},
        {"equal texts", "Same text.", "Same text.", {{Op::equal, "Same text."}}},
        {"canonically equal keeps the original form",
         "caf\u00E9 ok",
         "cafe\u0301 ok",
         {{Op::equal, "caf\u00E9 ok"}}},
        {"insert into empty", "", "New text", {{Op::insert, "New text"}}},
        {"delete everything", "Old text", "", {{Op::remove, "Old text"}}},
        {"middle word replaced",
         "The quick fox",
         "The slow fox",
         {{Op::equal, "The "}, {Op::remove, "quick"}, {Op::insert, "slow"}, {Op::equal, " fox"}}},
        {"capitalisation is a change",
         "a Word b",
         "a word b",
         {{Op::equal, "a "}, {Op::remove, "Word"}, {Op::insert, "word"}, {Op::equal, " b"}}},
        {"double space becomes single",
         "a  b",
         "a b",
         {{Op::equal, "a"}, {Op::remove, "  "}, {Op::insert, " "}, {Op::equal, "b"}}},
        // The cut is between scalars: a combining mark after a space starts a word token.
        {"combining mark after a space",
         "a \u0301b",
         "a \u0301c",
         {{Op::equal, "a "}, {Op::remove, "\u0301b"}, {Op::insert, "\u0301c"}}},
        {"equal tokens compare canonically",
         "Caf\u00E9 au lait",
         "Cafe\u0301 au th\u00E9",
         {{Op::equal, "Caf\u00E9 au "}, {Op::remove, "lait"}, {Op::insert, "th\u00E9"}}},
        {"single token matched at its first occurrence",
         "a X b",
         "a Y X Z X c b",
         {{Op::equal, "a "},
          {Op::insert, "Y "},
          {Op::equal, "X"},
          {Op::insert, " Z X c"},
          {Op::equal, " b"}}},
        {"line breaks are white space",
         "one\ntwo",
         "one\r\ntwo",
         {{Op::equal, "one"}, {Op::remove, "\n"}, {Op::insert, "\r\n"}, {Op::equal, "two"}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(describe(DiffEngine::diffWords(c.original, c.revised)), describe(c.expected))
            << c.name;
    }
}

TEST(DiffEngineWords, AlignsOnlyMiddlesWithinTheComparisonBudget) {
    // No common prefix or suffix: 1,000 original tokens against 1,001 revised ones is past the
    // budget and shows as one replacement.
    const std::string original = words("o", 500, " ");
    // 501 words and 500 spaces make 1,001 tokens. Ending in a word while the original ends in a
    // space rules out a common suffix, which would otherwise shrink the middle that has to be
    // aligned.
    const std::string beyond = words("r", 501, "");
    EXPECT_EQ(describe(DiffEngine::diffWords(original, beyond)),
              describe(std::vector<Expected>{{Op::remove, original}, {Op::insert, beyond}}));

    // 1,000 against 1,000 is aligned: the 499 spaces between the words stay equal.
    const std::string within = words("r", 500, "\t");
    // The trailing tab is a white-space token that differs from the original's trailing space, so
    // again no suffix is shared and the full 1,000 by 1,000 tokens are compared.
    const auto aligned = DiffEngine::diffWords(original, within);
    // Neighbouring equal tokens come back merged, but here replaced words stand between the
    // spaces, so each kept space is a token of its own and can be counted.
    const auto equalSpaces = std::count_if(aligned.begin(), aligned.end(), [](const auto& t) {
        return t.operation == Op::equal && t.text == " ";
    });
    EXPECT_EQ(equalSpaces, 499);
}

// Word and white-space runs of an ASCII text split on ' ' and '\n'.
std::vector<std::string> asciiTokens(const std::string& text) {
    // Reference tokenizer, independent of the engine: "a  b\n" gives "a", "  ", "b", "\n". It
    // knows only the two separators that the random vocabulary uses; a tab would be taken as part
    // of a word.
    std::vector<std::string> out;
    for (std::size_t i = 0; i < text.size();) {
        const bool space = text[i] == ' ' || text[i] == '\n';
        std::size_t end = i;
        // The character at i always matches its own class, so end moves at least one step and the
        // outer loop cannot stall.
        while (end < text.size() && (text[end] == ' ' || text[end] == '\n') == space) {
            ++end;
        }
        out.push_back(text.substr(i, end - i));
        i = end;
    }
    return out;
}

// Cell [i][j] holds the longest common subsequence of the first i tokens of a and the first j of
// b. Row and column 0 stay zero, which also covers empty input. "The quick fox" against "The slow
// fox" gives 4: two words and two spaces.
std::size_t lcsLength(const std::vector<std::string>& a, const std::vector<std::string>& b) {
    std::vector<std::vector<std::size_t>> table(a.size() + 1,
                                                std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            table[i][j] = a[i - 1] == b[j - 1] ? table[i - 1][j - 1] + 1
                                               : std::max(table[i - 1][j], table[i][j - 1]);
        }
    }
    return table[a.size()][b.size()];
}

TEST(DiffEngineWords, KeepsALongestRunOfCommonTokensOnLongTexts) {
    // Texts of up to 400 tokens from a small vocabulary (many repeats, many equally long
    // alignments), each revision a few edits or an unrelated text.
    std::mt19937 random(18);
    // Only the first `kinds` entries are drawn from, so order matters: white space starts at the
    // sixth entry, and with fewer kinds the pieces run together into a single word. The second " "
    // makes a single space twice as likely when all nine are in use.
    const std::vector<std::string> vocabulary{"a", "b", "the", "fox", "c", " ", "  ", "\n", " "};
    auto text = [&](std::size_t pieces, std::size_t kinds) {
        std::string out;
        for (std::size_t i = 0; i < pieces; ++i) {
            out += vocabulary[random() % kinds];
        }
        return out;
    };
    for (int round = 0; round < 40; ++round) {
        // Cycles through 2 to 9 kinds. Texts stay far below the 1,000 by 1,000 tokens that are
        // still aligned, so the result must be optimal in every round.
        const std::size_t kinds = 2 + round % (vocabulary.size() - 1);
        const std::string original = text(random() % 400, kinds);
        std::string revised = original;
        // Every fourth round compares unrelated texts; the others apply 1 to 9 edits.
        if (round % 4 == 0) {
            revised = text(random() % 400, kinds);
        } else {
            // The empty check must come before the position is drawn, since random() % 0 is
            // undefined.
            for (int edit = 0; edit < 1 + round % 9 && !revised.empty(); ++edit) {
                const std::size_t at = random() % revised.size();
                if (random() % 2 == 0) {
                    revised.insert(at, vocabulary[random() % kinds]);
                } else {
                    // Removes 1 to 4 bytes, fewer at the end of the text because erase stops
                    // there. Cutting at any byte is fine as the vocabulary is ASCII.
                    revised.erase(at, 1 + random() % 4);
                }
            }
        }
        std::size_t kept = 0;
        std::string originalJoined;
        std::string revisedJoined;
        for (const auto& token : DiffEngine::diffWords(original, revised)) {
            if (token.operation == Op::equal) {
                // An equal token may be a merged run such as "The ", so it is split again to count
                // it in the units lcsLength uses.
                kept += asciiTokens(token.text.str()).size();
            }
            originalJoined += token.operation == Op::insert ? "" : token.text.str();
            revisedJoined += token.operation == Op::remove ? "" : token.text.str();
        }
        EXPECT_EQ(originalJoined, original) << round;
        EXPECT_EQ(revisedJoined, revised) << round;
        // Compares only the length, because several alignments can be equally long and the engine
        // may pick any of them.
        EXPECT_EQ(kept, lcsLength(asciiTokens(original), asciiTokens(revised))) << round;
    }
}

TEST(DiffEngineWords, EveryTokenGetsAFreshIdentifier) {
    const auto first = DiffEngine::diffWords("a b c", "a x c");
    const auto second = DiffEngine::diffWords("a b c", "a x c");
    EXPECT_EQ(describe(first), describe(second));
    // Token equality includes the id, so two runs over the same texts differ although their
    // descriptions match.
    EXPECT_NE(first, second);
    std::set<std::string> ids;
    for (const auto& token : first) {
        ids.insert(token.id.string());
    }
    EXPECT_EQ(ids.size(), first.size());
}

TEST(DiffEngineHunks, GroupsChangedAndUnchangedRunsNumberedFromZero) {
    const auto tokens = DiffEngine::diffWords("The quick fox", "The slow fox");
    const auto hunks = DiffEngine::hunks(tokens);
    ASSERT_EQ(hunks.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(hunks[i].id, i);
    }
    EXPECT_FALSE(hunks[0].isChanged());
    EXPECT_TRUE(hunks[1].isChanged());
    EXPECT_EQ(hunks[1].tokens.size(), 2u); // the deletion and the insertion together
    EXPECT_EQ(hunks[1].originalText(), "quick");
    EXPECT_EQ(hunks[1].revisedText(), "slow");
    EXPECT_FALSE(hunks[2].isChanged());

    // The set names the rejected hunks: an empty set accepts every change, and {1} puts "quick"
    // back in place of "slow".
    EXPECT_EQ(DiffEngine::revisedText(hunks, {}), "The slow fox");
    EXPECT_EQ(DiffEngine::revisedText(hunks, {1}), "The quick fox");
    // Unchanged and unknown ids have no effect.
    EXPECT_EQ(DiffEngine::revisedText(hunks, {0, 2, 7, -1}), "The slow fox");

    // A lone insertion between equal tokens is enough to form a changed hunk. No tokens give no
    // hunks, and a hunk without tokens counts as unchanged.
    const std::vector<DiffToken> alternating = {{Uuid::random(), Op::equal, "a"},
                                                {Uuid::random(), Op::insert, "b"},
                                                {Uuid::random(), Op::equal, "c"}};
    EXPECT_EQ(DiffEngine::hunks(alternating).size(), 3u);
    EXPECT_TRUE(DiffEngine::hunks({}).empty());
    EXPECT_FALSE(DiffHunk{}.isChanged());
}

TEST(DiffEngineHunks, AcceptingOrRejectingEveryChangeRebuildsEitherText) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"", ""},
        {"", "Fresh text."},
        {"Old text.", ""},
        {"Hello world", "Hello there, world!"},
        {"  leading and trailing  ", "leading and trailing"},
        {"Line one\nLine two\n\nLine three", "Line one.\nSecond line\nLine three"},
        {"Emoji \U0001F600 stays \U0001F44D\U0001F3FD",
         "Emoji \U0001F600 moves \U0001F44D\U0001F3FD!"},
        {"na\u00EFve caf\u00E9 r\u00E9sum\u00E9", "naive cafe\u0301 resume"},
        {"a b a b a b", "b a b a b a"},
        {"Tab\tseparated\u00A0words\u2028here", "Tab separated words here"},
        {"x \u0301y z", "x y \u0301z"},
        {words("w", 40, ""), words("w", 25, " extra ") + words("v", 10, "")},
    };
    for (const auto& [original, revised] : pairs) {
        const auto tokens = DiffEngine::diffWords(original, revised);
        const auto hunks = DiffEngine::hunks(tokens);
        std::string originalJoined;
        std::string revisedJoined;
        for (const auto& hunk : hunks) {
            originalJoined += hunk.originalText();
            revisedJoined += hunk.revisedText();
        }
        EXPECT_EQ(originalJoined, original) << original;
        EXPECT_TRUE(unicode::canonicallyEqual(revisedJoined, revised)) << revised;
        EXPECT_TRUE(unicode::canonicallyEqual(DiffEngine::revisedText(hunks, {}), revised))
            << revised;
        EXPECT_EQ(DiffEngine::revisedText(hunks, allIds(hunks)), original) << original;
        EXPECT_EQ(DiffEngine::hasChanges(original, revised),
                  !unicode::canonicallyEqual(original, revised));
    }
}

TEST(DiffEngineJson, TokensAndHunksRoundTripWithTheirIdentifiers) {
    const auto hunks = DiffEngine::hunks(DiffEngine::diffWords("a b", "a c"));
    for (const auto& hunk : hunks) {
        EXPECT_EQ(decodeJson<DiffHunk>(encodeJson(toJson(hunk))), hunk);
    }
    // Hunk 0 is the equal "a "; hunk 1 starts with the deletion of "b", followed by the insertion
    // of "c".
    const auto& token = hunks[1].tokens[0];
    const std::string encoded = encodeJson(toJson(token));
    // Pins the key order and the raw value "delete", which differs from the enumerator name
    // remove.
    EXPECT_EQ(encoded, R"({"id":")" + token.id.string() + R"(","operation":"delete","text":"b"})");
    EXPECT_EQ(token.id.string(), unicode::toUpper(token.id.string()));

    // The id is well formed here, so the capitalised operation is what fails: raw values are
    // matched case-sensitively. The next check reverses this, with a valid operation and a
    // malformed id.
    EXPECT_THROW(
        decodeJson<DiffToken>(
            R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","operation":"Delete","text":"x"})"),
        DecodingError);
    EXPECT_THROW(decodeJson<DiffToken>(R"({"id":"nope","operation":"equal","text":"x"})"),
                 DecodingError);
    // An id alone is not decoded as an empty hunk.
    EXPECT_THROW(decodeJson<DiffHunk>(R"({"id":0})"), DecodingError);
}

} // namespace
} // namespace murla
