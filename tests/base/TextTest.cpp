/*
 * Checks that Text compares and hashes by canonical equivalence while it keeps the bytes it was
 * given. Equality and hash have to agree, because the hash containers use both to find a key.
 * Ill-formed input is covered separately, since it is compared by its bytes.
 */
#include "base/Text.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <unordered_map>
#include <unordered_set>

namespace murla {
namespace {

TEST(TextEquality, CanonicalEquivalentsAreEqualAndHashAlike) {
    const Text composed = "caf\u00e9";
    const Text decomposed = std::string("cafe\u0301");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(composed.hash(), decomposed.hash());
    EXPECT_EQ(std::hash<Text>{}(composed), std::hash<Text>{}(decomposed));
    // Stored bytes are never normalised.
    EXPECT_EQ(decomposed.str(), "cafe\u0301");

    // Each container stores one spelling and is asked for the other, which works only if both the
    // hash and the equality match.
    std::unordered_set<Text> set{composed};
    EXPECT_TRUE(set.contains(decomposed));
    std::unordered_map<Text, int> map{{decomposed, 1}};
    EXPECT_EQ(map.count(composed), 1u);
}

TEST(TextEquality, ComparesAgainstViewsAndKeepsCaseAndCompatibilityForms) {
    const Text text = "Cafe\u0301";
    EXPECT_TRUE(text == "Caf\u00e9");
    EXPECT_TRUE(text == std::string_view("Caf\u00e9"));
    EXPECT_FALSE(text == "caf\u00e9");
    // The fi ligature is only a compatibility variant of the two letters, so canonical equivalence
    // keeps them apart.
    EXPECT_FALSE(Text("\uFB01") == Text("fi"));
    EXPECT_FALSE(Text("abc") == Text("abd"));
    EXPECT_EQ(Text(), Text(""));
    EXPECT_NE(Text("a"), Text(""));
}

TEST(TextEquality, IllFormedBytesCompareByteForByte) {
    // Both would repair to "a" U+FFFD; as stored they are still different texts.
    const Text first = std::string("a\xFF");
    const Text second = std::string("a\xFE");
    EXPECT_NE(first, second);
    EXPECT_EQ(first, Text(std::string("a\xFF")));
    EXPECT_NE(first, Text("a\uFFFD"));
}

struct Record {
    Text title;
    int count = 0;
    // The defaulted comparison goes member by member, so title uses the equality of Text and a
    // different count alone makes two records unequal.
    bool operator==(const Record&) const = default;
};

TEST(TextEquality, DefaultedRecordEqualityFollowsCanonicalEquivalence) {
    EXPECT_EQ((Record{"\u00c5ngstr\u00f6m", 1}), (Record{"A\u030angstro\u0308m", 1}));
    EXPECT_NE((Record{"\u00c5ngstr\u00f6m", 1}), (Record{"\u00c5ngstr\u00f6m", 2}));
}

TEST(TextAccess, ConvertsAndPrintsItsBytes) {
    const Text text = std::string_view("h\u00e9");
    const std::string_view view = text;
    EXPECT_EQ(view, "h\u00e9");
    // The size is in bytes: one for h and two for the accented letter.
    EXPECT_EQ(text.size(), 3u);
    EXPECT_FALSE(text.empty());
    std::ostringstream out;
    out << text;
    EXPECT_EQ(out.str(), "h\u00e9");
}

} // namespace
} // namespace murla
