#include "base/UTF16TextRange.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace murla;

namespace {

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(UTF16TextRange, UpperBoundRefusesNegativeFieldsAndOverflow) {
    struct Case {
        UTF16TextRange range;
        std::optional<std::int64_t> upper;
    };
    const Case cases[] = {
        {{0, 0}, 0},
        {{3, 4}, 7},
        {{-1, 2}, std::nullopt},
        {{2, -1}, std::nullopt},
        {{kMax, 0}, kMax},
        {{kMax, 1}, std::nullopt},
        {{1, kMax}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.range.upperBound(), c.upper) << c.range.location << "+" << c.range.length;
    }
}

TEST(UTF16TextRange, JsonRoundTripAndStrictDecoding) {
    const UTF16TextRange range{5, 12};
    EXPECT_EQ(encodeJson(toJson(range), {}), R"({"location":5,"length":12})");
    EXPECT_EQ(decodeJson<UTF16TextRange>(R"({"length":12,"location":5,"extra":true})"), range);
    EXPECT_THROW(decodeJson<UTF16TextRange>(R"({"location":5})"), DecodingError);
    EXPECT_THROW(decodeJson<UTF16TextRange>(R"({"location":5,"length":1.5})"), DecodingError);
    EXPECT_THROW(decodeJson<UTF16TextRange>(R"({"location":"5","length":1})"), DecodingError);
}

} // namespace
