/*
 * Guesses the language of a text by points and looks up short phrases in a fixed table.
 * direction() splits the text into words, scores them for both languages of the pair and picks the
 * source. translation() takes a given direction or asks for one, then uses the two language
 * families and the folded phrase as keys. The word lists, phrases and table keys all depend on the
 * folding in words(), so a change there affects both scoring and lookup. The tables are built on
 * first use and not changed afterwards.
 */
#include "core/styles/TranslationDirectionResolver.hpp"

#include "base/Strings.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>
#include <unordered_set>

namespace murla {

namespace {

using WordSet = std::unordered_set<std::string_view>;

// The sets hold views of string literals, which live as long as the program. Entries must be in
// the folded form that words() yields, or they never match.
const WordSet& englishWords() {
    static const WordSet words{
        "a",     "am",   "an", "and",  "are",  "but",    "can",    "could",  "done",  "for",
        "hello", "hi",   "i",  "in",   "is",   "it",     "launch", "local",  "model", "need",
        "no",    "not",  "ok", "okay", "of",   "please", "ready",  "thanks", "thank", "that",
        "the",   "this", "to", "want", "work", "works",  "yes",    "you",
    };
    return words;
}

// Spelled without accents because words() removes them: "días" arrives as "dias". "no" is also in
// the English set, so alone it scores 2 for both languages.
const WordSet& spanishWords() {
    static const WordSet words{
        "buenas", "buenos",    "como",     "con",     "de",   "dias", "el",     "en",    "es",
        "esta",   "esto",      "funciona", "gracias", "hola", "la",   "las",    "listo", "los",
        "modelo", "necesito",  "no",       "para",    "pero", "por",  "puedes", "que",   "quiero",
        "si",     "terminado", "termine",  "texto",   "un",   "una",  "y",      "ya",
    };
    return words;
}

const WordSet& englishPhrases() {
    static const WordSet phrases{"good morning", "good night", "thank you"};
    return phrases;
}

const WordSet& spanishPhrases() {
    static const WordSet phrases{"buenos dias", "por favor", "ya termine"};
    return phrases;
}

// Precomposed, so a text is compared after composing it (NFC).
const std::set<std::string, std::less<>>& spanishMarks() {
    // The transparent comparator std::less<> lets contains() take a string_view without building a
    // string for each lookup.
    static const std::set<std::string, std::less<>> marks = [] {
        std::set<std::string, std::less<>> out;
        for (const auto mark : unicode::graphemes("áéíóúüñÁÉÍÓÚÜÑ¿¡")) {
            out.emplace(mark);
        }
        return out;
    }();
    return marks;
}

bool containsSpanishMark(std::string_view text) {
    // This looks at the original text, since the folded words have lost their accents. The
    // clusters are views into `composed`, which therefore has to outlive them.
    const std::string composed = unicode::nfc(text);
    const auto& marks = spanishMarks();
    const auto clusters = unicode::graphemes(composed);
    return std::any_of(clusters.begin(), clusters.end(),
                       [&](std::string_view cluster) { return marks.contains(cluster); });
}

// Each known word gives 2 points, repeats included. The phrase bonus needs the whole text to be
// the phrase: "thank you" scores 2 + 2 + 5 = 9, while "thank you very much" scores only 4.
int wordScore(const std::vector<std::string>& words, const WordSet& vocabulary,
              const WordSet& phrases) {
    int total = 0;
    for (const auto& word : words) {
        if (vocabulary.contains(word)) {
            total += 2;
        }
    }
    if (phrases.contains(join(words, " "))) {
        total += 5;
    }
    return total;
}

int familyScore(std::string_view family, std::string_view text,
                const std::vector<std::string>& textWords) {
    if (family == "ru") {
        // Every Cyrillic scalar counts, whatever the word, so "привет" scores 6 * 4 = 24.
        return 4 * static_cast<int>(TranslationDirectionResolver::cyrillicCount(text));
    }
    if (family == "es") {
        // The 8 points for a Spanish mark are given once, however many there are: "¿Qué?" scores 2
        // for "que" plus 8, which is 10.
        return wordScore(textWords, spanishWords(), spanishPhrases()) +
               (containsSpanishMark(text) ? 8 : 0);
    }
    if (family == "en") {
        return wordScore(textWords, englishWords(), englishPhrases());
    }
    return 0;
}

// One table entry. The direction joins two results of languageFamily() with "->", and must be
// spelled exactly as translation() builds it.
struct FallbackRow {
    std::string_view direction;
    std::string_view phrase;
    std::string_view translation;
};

constexpr std::array<FallbackRow, 33> kFallbackRows{{
    {"en->es", "good morning", "buenos días"},
    {"en->es", "hello", "hola"},
    {"en->es", "hi", "hola"},
    {"en->es", "no", "no"},
    {"en->es", "ok", "vale"},
    {"en->es", "okay", "vale"},
    {"en->es", "please", "por favor"},
    {"en->es", "thank you", "gracias"},
    {"en->es", "thanks", "gracias"},
    {"en->es", "yes", "sí"},
    {"es->en", "buenos dias", "good morning"},
    {"es->en", "gracias", "thank you"},
    {"es->en", "hola", "hello"},
    {"es->en", "no", "no"},
    {"es->en", "por favor", "please"},
    {"es->en", "si", "yes"},
    {"es->en", "vale", "ok"},
    {"en->ru", "hello", "привет"},
    {"en->ru", "hi", "привет"},
    {"en->ru", "no", "нет"},
    {"en->ru", "ok", "окей"},
    {"en->ru", "okay", "окей"},
    {"en->ru", "please", "пожалуйста"},
    {"en->ru", "thank you", "спасибо"},
    {"en->ru", "thanks", "спасибо"},
    {"en->ru", "yes", "да"},
    {"ru->en", "да", "yes"},
    {"ru->en", "нет", "no"},
    {"ru->en", "ок", "ok"},
    {"ru->en", "окей", "ok"},
    {"ru->en", "пожалуйста", "please"},
    {"ru->en", "привет", "hi"},
    {"ru->en", "спасибо", "thanks"},
}};

using FallbackTable = std::map<std::string, std::map<std::string, std::string>, std::less<>>;

// Phrases are keyed by the same folding as the lookup: "окей" and "пожалуйста" hold a "й",
// which the accent fold turns into "и", so their literal spelling could never be found.
const FallbackTable& fallbackTable() {
    static const FallbackTable table = [] {
        FallbackTable out;
        for (const auto& row : kFallbackRows) {
            // emplace keeps the first row if two phrases of one direction fold to the same key.
            // Only the phrase is folded; the translation keeps its accents, as in "buenos días".
            out[std::string(row.direction)].emplace(
                ShortTranslationFallback::normalizedPhrase(row.phrase),
                std::string(row.translation));
        }
        return out;
    }();
    return table;
}

} // namespace

std::string TranslationDirectionResolver::languageFamily(std::string_view name,
                                                         std::string_view code) {
    const std::string lowerName = unicode::toLower(unicode::trim(name));
    const std::string lowerCode = unicode::toLower(unicode::trim(code));
    // Families are tried in turn, each by code prefix or by name, so a name holding "russian" wins
    // even over the code "es". The prefix test lets regional codes such as "es-MX" through.
    if (lowerCode.starts_with("ru") || lowerName.find("russian") != std::string::npos) {
        return "ru";
    }
    if (lowerCode.starts_with("es") || lowerName.find("spanish") != std::string::npos) {
        return "es";
    }
    if (lowerCode.starts_with("en") || lowerName.find("english") != std::string::npos) {
        return "en";
    }
    // Another language keeps its own code, for example "de". It then scores 0, and a key such as
    // "en->de" finds no table entry.
    return lowerCode;
}

std::vector<std::string> TranslationDirectionResolver::words(std::string_view text) {
    const std::string folded = unicode::toLower(unicode::foldCaseDiacritics(text));
    std::vector<std::string> out;
    std::string current;
    for (const auto cluster : unicode::graphemes(folded)) {
        const std::u32string scalars = unicode::toScalars(cluster);
        // The first scalar decides for the whole cluster, so marks that follow a letter stay with
        // it. Anything else ends the word: "don't" gives "don" and "t".
        if (!scalars.empty() && unicode::isLetter(scalars.front())) {
            current += cluster;
        } else if (!current.empty()) {
            out.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next word
            // is collected.
            current.clear();
        }
    }
    // Text that ends in a letter has no separator to close its last word, so it is added here.
    if (!current.empty()) {
        out.push_back(std::move(current));
    }
    return out;
}

std::size_t TranslationDirectionResolver::cyrillicCount(std::string_view text) {
    const std::u32string scalars = unicode::toScalars(text);
    return static_cast<std::size_t>(std::count_if(
        scalars.begin(), scalars.end(), [](char32_t c) { return c >= 0x0400 && c <= 0x04FF; }));
}

int TranslationDirectionResolver::score(std::string_view text, std::string_view languageName,
                                        std::string_view languageCode) {
    return familyScore(languageFamily(languageName, languageCode), text, words(text));
}

TranslationDirection TranslationDirectionResolver::direction(std::string_view text,
                                                             const TranslationLanguagePair& pair) {
    // The text is split into words once for both languages.
    const std::vector<std::string> textWords = words(text);
    const int first = familyScore(languageFamily(pair.firstLanguageName, pair.firstLanguageCode),
                                  text, textWords);
    const int second = familyScore(languageFamily(pair.secondLanguageName, pair.secondLanguageCode),
                                   text, textWords);
    // For a pair of English and Spanish, "hola" scores 0 and 2, so the languages are swapped and
    // the text goes from Spanish to English. "no" scores 2 and 2 and keeps the pair's order.
    if (second > first) {
        return {pair.secondLanguageName, pair.secondLanguageCode, pair.firstLanguageName,
                pair.firstLanguageCode};
    }
    return {pair.firstLanguageName, pair.firstLanguageCode, pair.secondLanguageName,
            pair.secondLanguageCode};
}

std::string ShortTranslationFallback::normalizedPhrase(std::string_view text) {
    return join(TranslationDirectionResolver::words(text), " ");
}

std::string ShortTranslationFallback::matchCapitalization(std::string_view translation,
                                                          std::string_view original) {
    const std::string trimmed = unicode::trim(original);
    const std::string first = unicode::graphemePrefix(trimmed, 1);
    // The second comparison rules out characters without case, such as digits or "¿", which equal
    // their own upper case. Only the first character is examined, so "HOLA" and "Hola" both give
    // "Hello".
    const bool startsUpperCase =
        !first.empty() && unicode::toUpper(first) == first && unicode::toLower(first) != first;
    if (!startsUpperCase) {
        return std::string(translation);
    }
    return unicode::capitalizeFirst(translation);
}

// Traced for English and Spanish: "Hola!" becomes the word "hola", resolves to "es->en", finds
// "hello" and returns "Hello". Punctuation is not carried over.
std::optional<std::string>
ShortTranslationFallback::translation(std::string_view text, const TranslationLanguagePair& pair,
                                      const std::optional<TranslationDirection>& direction) {
    // A given direction is used as it is, and neither the pair nor the scores are consulted.
    const TranslationDirection resolved =
        direction ? *direction : TranslationDirectionResolver::direction(text, pair);
    const std::string key = TranslationDirectionResolver::languageFamily(
                                resolved.sourceLanguageName, resolved.sourceLanguageCode) +
                            "->" +
                            TranslationDirectionResolver::languageFamily(
                                resolved.targetLanguageName, resolved.targetLanguageCode);
    const std::string phrase = normalizedPhrase(text);
    // Text without letters, such as "123", has no words and so no phrase to look up.
    if (phrase.empty()) {
        return std::nullopt;
    }
    const auto& table = fallbackTable();
    const auto phrases = table.find(key);
    if (phrases == table.end()) {
        return std::nullopt;
    }
    // The whole phrase has to match: "hello there" finds nothing, although "hello" is in the
    // table.
    const auto entry = phrases->second.find(phrase);
    if (entry == phrases->second.end()) {
        return std::nullopt;
    }
    return matchCapitalization(entry->second, text);
}

} // namespace murla
