/*
 * Checks the table-driven mapping between enum values and their raw strings, at compile time and
 * at run time. One small enum supplies the table, and the tests parse, list and sort through it.
 */
#include "base/Enum.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace murla {
namespace {

// Declaration order differs from raw-value order on purpose.
enum class Shade { zinc, amber, Mauve };

} // namespace

// An explicit specialization has to sit in a namespace enclosing the primary template, so the
// unnamed namespace is closed before this and reopened after it.
template <> struct EnumTable<Shade> {
    static constexpr std::array entries{
        EnumEntry{Shade::zinc, "zinc"},
        EnumEntry{Shade::amber, "amber_glow"},
        EnumEntry{Shade::Mauve, "Mauve"},
    };
};

namespace {

// Both lookups have to stay usable in constant expressions, or this stops compiling.
static_assert(rawValue(Shade::amber) == "amber_glow");
static_assert(parseEnum<Shade>("zinc") == Shade::zinc);

TEST(EnumTest, RawValuesParseExactly) {
    for (Shade shade : allCases<Shade>()) {
        EXPECT_EQ(parseEnum<Shade>(rawValue(shade)), shade);
    }
    // "amber" is the enumerator's name, not its raw value "amber_glow"; case and spaces count too.
    for (const char* text : {"amber", "Amber_glow", "ZINC", "mauve", " zinc", ""}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseEnum<Shade>(text), std::nullopt);
    }
}

TEST(EnumTest, DeclarationOrderAndRawValueOrder) {
    EXPECT_EQ(allCases<Shade>(), (std::array{Shade::zinc, Shade::amber, Shade::Mauve}));
    // Byte order of the raw values: upper case sorts before lower case.
    EXPECT_TRUE(rawValueLess(Shade::Mauve, Shade::amber));
    EXPECT_TRUE(rawValueLess(Shade::amber, Shade::zinc));
    EXPECT_FALSE(rawValueLess(Shade::zinc, Shade::zinc));
    EXPECT_EQ(sortedUniqueByRawValue<Shade>(
                  {Shade::zinc, Shade::amber, Shade::zinc, Shade::Mauve, Shade::amber}),
              (std::vector{Shade::Mauve, Shade::amber, Shade::zinc}));
}

} // namespace
} // namespace murla
