/*
 * Checks which style profile applies to a piece of text and how it is put together. The resolver
 * starts from the profile of the target application, or the global one if there is none, and
 * merges the profile of the active language on top, with the result in normal form. The catalog
 * turns selected codes and locale identifiers into the short codes by which languages are matched.
 * Routing entries normalise their fields when constructed but keep them untouched when decoded, so
 * a stored entry can behave differently from a built one with the same text.
 */
#include "core/styles/StyleOverrideRouting.hpp"
#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using RoutingNormalizer = StyleOverrideRoutingNormalizer;
using OverrideMode = StyleLanguageOverrideMode;

// The default version 1 is also what normalised documents carry, so expected values can leave it
// out.
StyleProfileDocument profile(std::optional<Text> tone, std::vector<Text> dictionary,
                             std::optional<Text> prompt, std::int64_t version = 1) {
    return StyleProfileDocument{version, std::move(tone), std::move(dictionary), std::move(prompt)};
}

// All terms differ, so a shorter result comes from the count limit and not from de-duplication,
// and the number in the last term shows where the cut fell.
std::vector<Text> numberedTerms(const std::string& prefix, int count) {
    std::vector<Text> terms;
    for (int i = 0; i < count; ++i) {
        terms.emplace_back(prefix + std::to_string(i));
    }
    return terms;
}

// Each list holds two entries with the same key. The later one has the tone "second", which would
// appear in a result if the wrong entry were picked. The Russian profile has no tone, so the tone
// of the profile beneath it must show through.
class StyleOverrideResolverTest : public ::testing::Test {
protected:
    const StyleProfileDocument global = profile("global tone", {"Global"}, "Global prompt.");
    const StyleProfileDocument mail = profile("mail tone", {"Mail"}, "Mail prompt.");
    const StyleProfileDocument russian = profile(std::nullopt, {"Russian"}, "Russian prompt.");
    const std::vector<PerAppStyleDefaultDocument> apps{
        PerAppStyleDefaultDocument("com.apple.mail", "Mail", "Email", mail),
        PerAppStyleDefaultDocument("com.apple.mail", "Mail again", "Other",
                                   profile("second", {}, std::nullopt)),
    };
    const std::vector<LanguageStyleOverrideDocument> languages{
        LanguageStyleOverrideDocument("ru", "Russian", russian),
        LanguageStyleOverrideDocument("ru", "Russian again", profile("second", {}, std::nullopt)),
    };

    // Fixes the three sources and leaves only the routing inputs open, so a call shows everything
    // that can change its result.
    StyleProfileDocument resolve(std::optional<std::string_view> target, OverrideMode mode,
                                 std::string_view selected,
                                 std::optional<std::string_view> locale) const {
        return StyleOverrideResolver::document(global, apps, target, languages, mode, selected,
                                               locale);
    }
};

TEST_F(StyleOverrideResolverTest, PrecedenceIsApplicationThenLanguageMergedOnTop) {
    // No entry of either kind: the global profile alone.
    EXPECT_EQ(resolve("com.example.editor", OverrideMode::selectedLanguage, "de", std::nullopt),
              RoutingNormalizer::normalizedDocument(global));
    // The application's profile replaces the global one whole: no global term survives.
    EXPECT_EQ(resolve("com.apple.mail", OverrideMode::selectedLanguage, "de", std::nullopt),
              RoutingNormalizer::normalizedDocument(mail));
    // The tone comes from the global profile, the Russian term follows the global one, and the two
    // prompts are joined by a single blank.
    EXPECT_EQ(resolve("com.example.editor", OverrideMode::selectedLanguage, "ru", std::nullopt),
              profile("global tone", {"Global", "Russian"}, "Global prompt. Russian prompt."));
    // The first entry for the application and for the language wins.
    EXPECT_EQ(resolve("com.apple.mail", OverrideMode::selectedLanguage, "ru", std::nullopt),
              profile("mail tone", {"Mail", "Russian"}, "Mail prompt. Russian prompt."));
}

TEST_F(StyleOverrideResolverTest, TargetIsNormalisedButStoredIdentifiersAreNot) {
    const auto mailOnly = RoutingNormalizer::normalizedDocument(mail);
    const auto globalOnly = RoutingNormalizer::normalizedDocument(global);
    // The target is trimmed and put in lower case before the lookup, and with the mode off no
    // language profile is added.
    EXPECT_EQ(resolve("  Com.Apple.MAIL\t", OverrideMode::off, "", std::nullopt), mailOnly);
    // An absent, an empty and a blank target all mean that no application is known.
    for (const auto target :
         {std::optional<std::string_view>(), std::optional<std::string_view>(""),
          std::optional<std::string_view>(" \n ")}) {
        EXPECT_EQ(resolve(target, OverrideMode::off, "", std::nullopt), globalOnly);
    }

    // An entry that was decoded rather than built keeps its capitals and never matches.
    const OrderedJson stored = parseJson(R"({"bundleID":"Com.Apple.Mail","appName":"Mail",
        "presetName":"Email","profileDocument":{"version":1,"dictionary":["Mail"]}})");
    const auto decoded = JsonReader(stored).as<PerAppStyleDefaultDocument>();
    EXPECT_EQ(decoded.bundleID, "Com.Apple.Mail");
    EXPECT_EQ(StyleOverrideResolver::document(global, {decoded}, "com.apple.mail", {},
                                              OverrideMode::off, "", std::nullopt),
              globalOnly);
}

TEST_F(StyleOverrideResolverTest, LanguageModeDecidesWhichLanguageCounts) {
    // Both expected results come from the normaliser itself, so the table only has to say whether
    // the language takes part, not what merging does.
    const auto merged = RoutingNormalizer::merged(global, russian);
    const auto alone = RoutingNormalizer::normalizedDocument(global);
    struct Case {
        OverrideMode mode;
        std::string selected;
        std::optional<std::string_view> locale;
        bool usesOverride;
    };
    // Each mode reads one source and ignores the other. A selected code is trimmed and lower-cased
    // but must be bare, so "ru-RU" finds nothing even beside a Russian locale. In locale mode a
    // missing locale does not fall back to the selected code, and a leading blank spoils the
    // match.
    const std::vector<Case> cases{
        {OverrideMode::off, "ru", "ru_RU", false},
        {OverrideMode::selectedLanguage, " RU ", std::nullopt, true},
        {OverrideMode::selectedLanguage, "ru-RU", "ru_RU", false},
        {OverrideMode::systemLocale, "en", "ru_RU", true},
        {OverrideMode::systemLocale, "ru", std::nullopt, false},
        {OverrideMode::systemLocale, "ru", " ru_RU", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.mode)) + " / " + c.selected + " / " +
                     std::string(c.locale.value_or("<none>")));
        // With no target the global profile is the base, so only the language can make a
        // difference.
        EXPECT_EQ(resolve(std::nullopt, c.mode, c.selected, c.locale),
                  c.usesOverride ? merged : alone);
    }
}

TEST(StyleLanguageCatalogTest, CodesAndLocaleIdentifiers) {
    const auto& supported = StyleLanguageCatalog::supported();
    ASSERT_EQ(supported.size(), 12u);
    // Joining the codes into one string checks their order as well as their presence; the loop
    // also leaves a blank after the last one.
    std::string codes;
    for (const auto& option : supported) {
        codes += option.code + " ";
        EXPECT_EQ(option.localePrefixes, std::vector<std::string>{option.code});
    }
    EXPECT_EQ(codes, "en ru es de fr pt it uk ja zh ko pl ");
    EXPECT_EQ(StyleLanguageCatalog::option(" UK ")->name, "Ukrainian");
    EXPECT_EQ(StyleLanguageCatalog::option("xx"), std::nullopt);

    // Only a bare code from the catalog is accepted, apart from case and surrounding white space.
    // A region makes it fail here, although the locale lookup below takes one.
    const std::vector<std::pair<std::string, std::optional<std::string>>> normalized{
        {"en", "en"},       {" EN\n", "en"},           {"en-US", std::nullopt},
        {"", std::nullopt}, {"english", std::nullopt}, {"nb", std::nullopt},
    };
    for (const auto& [text, expected] : normalized) {
        EXPECT_EQ(StyleLanguageCatalog::normalizedCode(text), expected) << text;
    }

    // The part before the first hyphen or underscore is compared as a whole, ignoring case:
    // "zh-Hant-TW" gives "zh", but "eng" and "English" do not count as "en". Nothing is trimmed,
    // so " en_US" has no match.
    const std::vector<std::pair<std::optional<std::string_view>, std::optional<std::string>>>
        locales{
            {"en_US", "en"},
            {"en-GB", "en"},
            {"zh-Hant-TW", "zh"},
            {"pt_BR", "pt"},
            {"PL", "pl"},
            {"English", std::nullopt},
            {"eng", std::nullopt},
            {"nb_NO", std::nullopt},
            {" en_US", std::nullopt},
            {"", std::nullopt},
            {std::nullopt, std::nullopt},
        };
    for (const auto& [locale, expected] : locales) {
        EXPECT_EQ(StyleLanguageCatalog::code(locale), expected) << locale.value_or("<none>");
    }
}

TEST(StyleOverrideRoutingNormalizerTest, NormalizedDocumentCleansEveryFieldAndIsIdempotent) {
    // The blank tone and prompt become absent, "API" goes as a repeat of "api", the double blank
    // shrinks to one, and version 7 is replaced by 1.
    const auto stored = profile(" \t ", {" api ", "API", "", "Git  Hub"}, "\n \n", 7);
    const auto normalized = RoutingNormalizer::normalizedDocument(stored);
    EXPECT_EQ(normalized, profile(std::nullopt, {"api", "Git Hub"}, std::nullopt));

    // A prompt cut that lands on a blank must not leave it dangling for the next round.
    const auto longPrompt = std::string(1199, 'a') + " tail";
    const auto messy = profile("  warm\n and   clear ", numberedTerms("t", 45), longPrompt, 3);
    const auto once = RoutingNormalizer::normalizedDocument(messy);
    EXPECT_EQ(once.tone, Text("warm and clear"));
    EXPECT_EQ(once.dictionary.size(), 40u);
    // The limit is 1200 characters: 1199 letters and the blank fill it exactly, and trimming after
    // the cut takes the blank away again.
    EXPECT_EQ(once.customPrompt, Text(std::string(1199, 'a')));
    EXPECT_EQ(RoutingNormalizer::normalizedDocument(once), once);
}

TEST(StyleOverrideRoutingNormalizerTest, MergeKeepsBaseFirstAndCutsTheOverride) {
    // The override adds only terms: tone and prompt stay the base's, a term that differs only in
    // case keeps the base's spelling.
    EXPECT_EQ(RoutingNormalizer::merged(profile("calm", {"Murla", "API"}, "Base."),
                                        profile(std::nullopt, {"murla", "CLI"}, std::nullopt)),
              profile("calm", {"Murla", "API", "CLI"}, "Base."));
    // With nothing in the base, the override's tone and prompt are used trimmed, and no joining
    // blank is left in front of the prompt.
    EXPECT_EQ(RoutingNormalizer::merged(profile(std::nullopt, {}, std::nullopt),
                                        profile(" bold ", {}, " Over. ")),
              profile("bold", {}, "Over."));
    // Blank fields in the override count as absent, and its version 9 does not carry over.
    EXPECT_EQ(RoutingNormalizer::merged(profile(std::nullopt, {}, std::nullopt),
                                        profile(" ", {}, " ", 9)),
              profile(std::nullopt, {}, std::nullopt));

    // At the limits the override's part is what is lost.
    const auto full =
        RoutingNormalizer::merged(profile(std::nullopt, numberedTerms("base", 38), "x"),
                                  profile(std::nullopt, numberedTerms("over", 5), "y"));
    // The lists hold 38 and 5 terms, 43 together. The cut at 40 keeps the whole base, then over0
    // and over1.
    EXPECT_EQ(full.dictionary.size(), 40u);
    EXPECT_EQ(full.dictionary.back(), "over1");
    const auto longBase = std::string(1195, 'b');
    // After 1195 letters there is room for five characters: the joining blank and the first four
    // letters of "override".
    EXPECT_EQ(RoutingNormalizer::merged(profile(std::nullopt, {}, longBase),
                                        profile(std::nullopt, {}, "override text"))
                  .customPrompt,
              Text(longBase + " over"));
}

TEST(StyleRoutingEntriesTest, InitialisersNormaliseAndDecodingKeepsValuesAsStored) {
    const auto document = profile("tone", {}, std::nullopt, 4);
    // A blank application name is replaced by the identifier in its cleaned form, a blank preset
    // name by "Style", and the nested profile is normalised too, which turns version 4 into 1.
    const PerAppStyleDefaultDocument app("  Com.Example.App ", " \n", "", document);
    EXPECT_EQ(app.bundleID, "com.example.app");
    EXPECT_EQ(app.appName, "com.example.app");
    EXPECT_EQ(app.presetName, "Style");
    EXPECT_EQ(app.profileDocument.version, 1);
    // Names are cut at 60 characters.
    EXPECT_EQ(
        PerAppStyleDefaultDocument("x", std::string(70, 'n'), "  My   style ", document).appName,
        Text(std::string(60, 'n')));
    EXPECT_EQ(PerAppStyleDefaultDocument("x", "a", "  My \t style ", document).presetName,
              "My style");

    // Entries are rebuilt from their own fields on every restore; a second round changes
    // nothing, also when the identifier has to stand in for a blank name.
    const std::string longID = "org.example." + std::string(60, 'l');
    for (const auto& built :
         {app, PerAppStyleDefaultDocument(" Org.Example\tTwo  Words", "", "", document),
          PerAppStyleDefaultDocument(longID, "\n", " ", document),
          PerAppStyleDefaultDocument(" ", "", "", document)}) {
        SCOPED_TRACE(built.bundleID.str());
        const PerAppStyleDefaultDocument rebuilt(built.bundleID.view(), built.appName.view(),
                                                 built.presetName.view(), built.profileDocument);
        EXPECT_EQ(rebuilt.appName, built.appName);
        EXPECT_EQ(rebuilt, built);
    }
    EXPECT_EQ(PerAppStyleDefaultDocument(longID, "", "", document).appName,
              Text(longID.substr(0, 60)));

    // A code with a region is not a catalog code and becomes empty, which leaves nothing to stand
    // in for the blank name either.
    const LanguageStyleOverrideDocument unknown("en-US", "  ", document);
    EXPECT_EQ(unknown.languageCode, "");
    EXPECT_EQ(unknown.languageName, "");
    // The missing name is filled with the cleaned code, not with the language's name from the
    // catalog.
    const LanguageStyleOverrideDocument german(" DE ", "", document);
    EXPECT_EQ(german.languageCode, "de");
    EXPECT_EQ(german.languageName, "de");

    // Exact keys, and a round trip that normalises nothing.
    const OrderedJson appJson = toJson(app);
    // Comparing text fixes the order of the keys as well. The absent prompt is left out altogether
    // and not written as null.
    EXPECT_EQ(encodeJson(appJson),
              R"({"bundleID":"com.example.app","appName":"com.example.app","presetName":"Style",)"
              R"("profileDocument":{"version":1,"tone":"tone","dictionary":[]}})");
    EXPECT_EQ(JsonReader(appJson).as<PerAppStyleDefaultDocument>(), app);
    // None of these values would survive construction: the code is not in the catalog, the name
    // has blanks around it and the version is not 1. Decoding must keep all three.
    const OrderedJson languageJson = parseJson(
        R"({"languageCode":"XX","languageName":" x ","profileDocument":{"version":7,"dictionary":[]}})");
    const auto decoded = JsonReader(languageJson).as<LanguageStyleOverrideDocument>();
    EXPECT_EQ(decoded.languageCode, "XX");
    EXPECT_EQ(decoded.languageName, " x ");
    EXPECT_EQ(decoded.profileDocument.version, 7);
    // The source is encoded again before the comparison, so its layout does not matter, only its
    // keys, their order and their values.
    EXPECT_EQ(encodeJson(toJson(decoded)), encodeJson(languageJson));

    // Decoding does not fill in a missing name from the identifier as the constructor does for a
    // blank one; the key has to be there.
    const OrderedJson missingName = parseJson(
        R"({"bundleID":"a","presetName":"b","profileDocument":{"version":1,"dictionary":[]}})");
    EXPECT_THROW(JsonReader(missingName).as<PerAppStyleDefaultDocument>(), DecodingError);
}

TEST(StyleLanguageOverrideModeTest, RawValuesAreExact) {
    // The order of the cases is compared too, so moving one in the list fails here.
    EXPECT_EQ(allCases<StyleLanguageOverrideMode>(),
              (std::array{OverrideMode::off, OverrideMode::systemLocale,
                          OverrideMode::selectedLanguage}));
    EXPECT_EQ(parseEnum<OverrideMode>("systemLocale"), OverrideMode::systemLocale);
    // A near miss in spelling or capitals gives no value and throws nothing, so the caller has to
    // deal with an unknown word.
    EXPECT_EQ(parseEnum<OverrideMode>("system_locale"), std::nullopt);
    EXPECT_EQ(parseEnum<OverrideMode>("Off"), std::nullopt);
}

} // namespace
} // namespace murla
