#include "base/Locale.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(LocaleTest, LanguageNamesWithoutSubstitution) {
    EXPECT_EQ(localizedLanguageName("nl", "en_US"), "Dutch");
    EXPECT_EQ(localizedLanguageName("nl", "de_DE"), "Niederländisch");
    // No name is never papered over with the code itself.
    EXPECT_FALSE(localizedLanguageName("zz", "en_US"));
    EXPECT_FALSE(localizedLanguageName("nl", "root"));
    EXPECT_FALSE(localizedLanguageName("", "en_US"));
}

TEST(LocaleTest, CapitalizeWords) {
    EXPECT_EQ(capitalizeWords("norwegian bokmål", "en"), "Norwegian Bokmål");
    EXPECT_EQ(capitalizeWords("SCOTTISH gaelic", "en"), "Scottish Gaelic");
    EXPECT_EQ(capitalizeWords("", "en"), "");
}

} // namespace
} // namespace murla
