// The option a stored translation language shows as.

#include "app/settings/TranslationLanguageCatalog.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

// Runs stored name and code pairs through the option lookup and compares the resulting entry. A
// known code wins over the name, then a known name in any case counts, and what is left of the
// stored values is shown as it is, trimmed. An empty name or code falls back to the side's own
// default, English first and Spanish second.
TEST(TranslationLanguageCatalog, TheCodeDecidesThenTheNameThenTheStoredValues) {
    using Side = TranslationPairSide;
    struct Case {
        const char* name;
        const char* code;
        Side side;
        TranslationLanguageOption shown;
    };
    // "Esperanto" with an empty code keeps its name yet gets "en", the first side's code.
    const std::vector<Case> cases{
        {"Spanish", "es", Side::first, {"Spanish", "es"}},
        {"Whatever", "  ES ", Side::first, {"Spanish", "es"}},
        {"Spanish", "en", Side::first, {"English", "en"}},
        {"german", "xx", Side::first, {"German", "de"}},
        {" Klingon ", " TLH ", Side::first, {"Klingon", "tlh"}},
        {"", "", Side::first, {"English", "en"}},
        {" \n", "\t", Side::second, {"Spanish", "es"}},
        {"", "fr", Side::second, {"French", "fr"}},
        {"Esperanto", "", Side::first, {"Esperanto", "en"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "'" << c.name << "' '" << c.code << "'");
        EXPECT_EQ(TranslationLanguageCatalog::option(c.name, c.code, c.side), c.shown);
    }
    EXPECT_EQ(TranslationLanguageCatalog::options.size(), 12U);
    EXPECT_EQ(TranslationLanguageCatalog::itemTitle(TranslationLanguageCatalog::options[0]),
              "English (en)");
    EXPECT_EQ(TranslationLanguageCatalog::itemTitle(TranslationLanguageCatalog::options[10]),
              "Japanese (ja)");
}

} // namespace
} // namespace murla
