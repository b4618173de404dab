/*
 * Checks the upper bound of a UTF16TextRange at the limits of its 64-bit fields, its JSON form,
 * and its use as a key in a hash set.
 */
#include "base/UTF16TextRange.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <unordered_set>

using namespace murla;

namespace {

TEST(UTF16TextRangeTest, UpperBoundIsAbsentForNegativeFieldsAndOverflow) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    // A sum that lands exactly on kMax is still a bound, as in kMax - 3 plus 3; one unit more has
    // none.
    const struct {
        std::int64_t location, length;
        std::optional<std::int64_t> upper;
    } cases[] = {
        {5, 3, 8},
        {0, 0, 0},
        {-1, 3, std::nullopt},
        {2, -1, std::nullopt},
        {kMax, 1, std::nullopt},
        {kMax - 3, 3, kMax},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.location) + "+" + std::to_string(c.length));
        EXPECT_EQ(UTF16TextRange(c.location, c.length).upperBound(), c.upper);
    }
}

TEST(UTF16TextRangeTest, JsonNeedsBothIntegersAndIgnoresOtherKeys) {
    // A negative location has no upper bound, yet it must survive the round trip through JSON
    // unchanged.
    const UTF16TextRange range(-4, 9);
    EXPECT_EQ(decodeJson<UTF16TextRange>(encodeJson(toJson(range))), range);
    EXPECT_EQ(encodeJson(toJson(range)), R"({"location":-4,"length":9})");
    EXPECT_EQ(decodeJson<UTF16TextRange>(R"({"length":1,"location":2,"x":true})"),
              UTF16TextRange(2, 1));
    // Refused in turn: a missing length, a string, a fraction and a null.
    for (const char* bad : {R"({"location":1})", R"({"location":1,"length":"2"})",
                            R"({"location":1.5,"length":2})", R"({"location":null,"length":2})"}) {
        EXPECT_THROW(decodeJson<UTF16TextRange>(bad), DecodingError) << bad;
    }
    // The repeated {1, 2} collapses, while {2, 1} stays distinct although its fields hold the same
    // numbers.
    const std::unordered_set<UTF16TextRange> set{{1, 2}, {2, 1}, {1, 2}};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
