/*
 * Checks language display names, capitalization by words, and the choice of a preferred language
 * from the process environment. The environment is shared by the whole process, so each row of
 * that last test runs inside a guard that clears the variables, sets its own and restores the old
 * ones.
 */
#include "base/Locale.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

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

namespace murla {
namespace {

// Sets the locale variables for one case and puts the old values back.
class ScopedLocaleEnvironment {
public:
    explicit ScopedLocaleEnvironment(
        const std::vector<std::pair<const char*, const char*>>& values) {
        // All four are cleared first, so that settings of the machine running the test cannot leak
        // into a row.
        for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
            const char* old = std::getenv(name);
            // The value is copied because later changes to the environment may invalidate getenv's
            // pointer; nullopt records that the variable was not set.
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            ::unsetenv(name);
        }
        for (const auto& [name, value] : values) {
            ::setenv(name, value, 1);
        }
    }
    ~ScopedLocaleEnvironment() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(LocaleTest, PreferredLanguageFollowsTheMessageVariablesInTheirOrder) {
    struct Row {
        std::vector<std::pair<const char*, const char*>> values;
        std::optional<std::string> expected;
    };
    // LANGUAGE wins over LC_ALL, then LC_MESSAGES, then LANG. Only the first item of "pt_BR:pt:en"
    // counts, and ":" names none, so LANG decides. Encoding and modifier are cut off.
    const Row rows[] = {
        {{}, std::nullopt},
        {{{"LANG", "de_DE.UTF-8"}}, "de_DE"},
        {{{"LANG", "C.UTF-8"}}, std::nullopt},
        {{{"LANG", "POSIX"}}, std::nullopt},
        {{{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "fr_FR@euro"}}, "fr_FR"},
        {{{"LC_MESSAGES", "fr_FR"}, {"LC_ALL", "it_IT.UTF-8"}}, "it_IT"},
        {{{"LC_ALL", "it_IT.UTF-8"}, {"LANGUAGE", "pt_BR:pt:en"}}, "pt_BR"},
        {{{"LANG", "es_ES.UTF-8"}, {"LANGUAGE", ":"}}, "es_ES"},
    };
    for (const Row& row : rows) {
        // Destroyed at the end of each iteration, so no row sees another's variables.
        ScopedLocaleEnvironment environment(row.values);
        EXPECT_EQ(preferredLanguageIdentifier(), row.expected);
    }
}

} // namespace
} // namespace murla
