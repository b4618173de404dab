/*
 * Checks that text is ordered for people and not by byte value.
 */
#include "base/Collation.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(CollationTest, IgnoresCaseButNotAccents) {
    // Plain byte order would put "Zeta" before "alpha", so "C" and "en_US_POSIX" must follow the
    // same rules as the language locales.
    for (const char* locale : {"en_US", "en_US_POSIX", "C", "de_DE"}) {
        SCOPED_TRACE(locale);
        const TextCollator collator(locale);
        EXPECT_EQ(collator.compare("apple", "Apple"), 0);
        EXPECT_TRUE(collator.less("alpha", "Zeta"));
        EXPECT_TRUE(collator.less("Zeta", "zz"));
        EXPECT_TRUE(collator.less("resume", "résumé"));
        EXPECT_TRUE(collator.less("Äpfel", "Zebra"));
    }
    // The locale's own order: Swedish sorts "ä" after "z".
    EXPECT_TRUE(TextCollator("sv_SE").less("zebra", "äpple"));
}

} // namespace
} // namespace murla
