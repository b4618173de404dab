/*
 * Checks how the app guesses which way to translate between two languages, and the small built-in
 * phrase table that can answer without a model. Text is folded into plain lower-case words, each
 * language of the pair gets a score, and the second language becomes the source only if it scores
 * higher. The phrase table uses the direction it is given, or resolves one from the pair first.
 * Scores are pinned as exact numbers, so changing a word list or a weight shows up here.
 */
#include "core/styles/TranslationDirectionResolver.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace murla {
namespace {

const TranslationLanguagePair kEnglishSpanish = TranslationLanguagePair::defaultPair();
const TranslationLanguagePair kRussianEnglish{"Russian", "ru", "English", "en"};

// The source code alone shows the outcome: the pair's first code means the order was kept, the
// second that it was reversed.
std::string sourceCode(std::string_view text, const TranslationLanguagePair& pair) {
    return TranslationDirectionResolver::direction(text, pair).sourceLanguageCode.str();
}

TEST(TranslationDirectionResolverTest, ScoresCountWordsPhrasesAccentsAndCyrillic) {
    struct Case {
        const char* text;
        const char* name;
        const char* code;
        int score;
    };
    // For English and Spanish a known word adds 2, a whole-text phrase 5 and Spanish marks 8, once
    // per text. "Buenos días" is thus 2 + 2 + 5 + 8 = 17, and "¿Qué?" is 2 + 8 = 10 although it
    // has two kinds of mark. "thank you thank you" earns only its four words, 8, because the
    // phrase must be the whole text.
    const Case cases[] = {
        {"Hola", "Spanish", "es", 2},
        {"Hola", "English", "en", 0},
        {"no", "Spanish", "es", 2},
        {"no", "English", "en", 2},
        // Two words, the phrase "buenos dias" and the accent on the original text.
        {"Buenos días", "Spanish", "es", 17},
        // "que" after folding, plus the marks.
        {"¿Qué?", "Spanish", "es", 10},
        // A decomposed accent is still an accent.
        {"di\u0301as", "Spanish", "es", 10},
        // Repeated words count every time; phrases only for the whole text.
        {"thank you thank you", "English", "en", 8},
        {"Thank you", "English", "en", 9},
        {"Привет", "Russian", "ru", 24},
        {"Привет", "English", "en", 0},
        {"hello", "Deutsch", "de", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslationDirectionResolver::score(c.text, c.name, c.code), c.score)
            << c.text << " as " << c.code;
    }
}

TEST(TranslationDirectionResolverTest, OnlyAStrictlyHigherSecondScoreReverses) {
    EXPECT_EQ(sourceCode("Hola", kEnglishSpanish), "es");
    EXPECT_EQ(sourceCode("Hello", kEnglishSpanish), "en");
    // "no" scores 2 in both languages: a tie keeps first to second.
    EXPECT_EQ(sourceCode("no", kEnglishSpanish), "en");
    // Text that neither language recognises scores 0 to 0, which is a tie like any other, so
    // unknown, wordless and empty input keeps the pair's order.
    EXPECT_EQ(sourceCode("Guten Tag", kEnglishSpanish), "en");
    EXPECT_EQ(sourceCode("123 ...", kEnglishSpanish), "en");
    EXPECT_EQ(sourceCode("", kEnglishSpanish), "en");

    EXPECT_EQ(sourceCode("Привет", kRussianEnglish), "ru");
    EXPECT_EQ(sourceCode("ok", kRussianEnglish), "en");

    const TranslationDirection reversed =
        TranslationDirectionResolver::direction("gracias", kEnglishSpanish);
    // Name and code swap together, so the reversed direction never mixes one language's name with
    // the other's code.
    EXPECT_EQ(reversed, (TranslationDirection{"Spanish", "es", "English", "en"}));
}

TEST(TranslationDirectionResolverTest, LanguageFamilies) {
    struct Case {
        const char* name;
        const char* code;
        const char* family;
    };
    // The code is trimmed and lower-cased, and a recognised language loses its region, so " EN-us
    // " becomes "en". An unrecognised one keeps it, as "pt-br" shows. With an empty code the name
    // is searched for a known language.
    const Case cases[] = {
        {"English", " EN-us ", "en"},
        {"Castellano (Spanish)", "", "es"},
        {"Deutsch", "de", "de"},
        {"Whatever", " PT-br\n", "pt-br"},
        {"", "", ""},
        // Russian is recognised before Spanish, by code or by name.
        {"Spanish", "ru-RU", "ru"},
        {"Russian", "es", "ru"},
        {"russian english", "", "ru"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TranslationDirectionResolver::languageFamily(c.name, c.code), c.family)
            << c.name << "/" << c.code;
    }
}

TEST(TranslationDirectionResolverTest, WordsAreFoldedRunsOfLetters) {
    // Digits and punctuation end a word and are dropped themselves, so "2x-ok" gives "x" and "ok".
    EXPECT_EQ(TranslationDirectionResolver::words("¿Qué DÍAS, 2x-ok?"),
              (std::vector<std::string>{"que", "dias", "x", "ok"}));
    EXPECT_TRUE(TranslationDirectionResolver::words(" 42 ... ").empty());
}

TEST(ShortTranslationFallbackTest, LooksUpShortPhrasesAndFollowsTheFirstLetterCase) {
    struct Case {
        const char* text;
        TranslationLanguagePair pair;
        std::optional<TranslationDirection> direction;
        std::optional<std::string> expected;
    };
    const TranslationDirection enEs{"English", "en", "Spanish", "es"};
    const TranslationDirection esEn{"Spanish", "es", "English", "en"};
    const TranslationDirection enRu{"English", "en", "Russian", "ru"};
    const TranslationDirection ruEn{"Russian", "ru", "English", "en"};
    // The cleaned text must match a whole table entry, so "hello there" finds nothing. A given
    // direction beats the pair: "hello" with German as source fails, though the pair alone would
    // resolve to English. Spanish to Russian has no entry for "hola", and the result is empty
    // rather than a detour through English.
    const Case cases[] = {
        {"Hello!", kEnglishSpanish, enEs, "Hola"},
        {"hello", kEnglishSpanish, enEs, "hola"},
        // Only the first character follows the original.
        {"HELLO", kEnglishSpanish, enEs, "Hola"},
        {"Good morning", kEnglishSpanish, enEs, "Buenos días"},
        {"  yes ", kEnglishSpanish, enEs, "sí"},
        {"Sí", kEnglishSpanish, esEn, "Yes"},
        // "¡" has no case, so the stored form is kept.
        {"¡Hola!", kEnglishSpanish, esEn, "hello"},
        {"hello there", kEnglishSpanish, enEs, std::nullopt},
        {"...", kEnglishSpanish, enEs, std::nullopt},
        {"hello", kEnglishSpanish, TranslationDirection{"German", "de", "Spanish", "es"},
         std::nullopt},
        // Without a direction it is resolved first.
        {"Gracias", kEnglishSpanish, std::nullopt, "Thank you"},
        {"Thanks", kRussianEnglish, enRu, "Спасибо"},
        // Rows whose keys hold letters the accent fold changes ("й") are still found.
        {"окей", kRussianEnglish, ruEn, "ok"},
        {"Пожалуйста", kRussianEnglish, ruEn, "Please"},
        {"Привет", kRussianEnglish, std::nullopt, "Hi"},
        {"hola", TranslationLanguagePair{"Spanish", "es", "Russian", "ru"}, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShortTranslationFallback::translation(c.text, c.pair, c.direction), c.expected)
            << c.text;
    }
}

} // namespace
} // namespace murla
