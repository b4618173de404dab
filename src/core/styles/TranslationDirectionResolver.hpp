#pragma once

// Which way a Translate action goes for one text, decided by a small word-list heuristic, and a
// table of short phrases that models tend to hand back untranslated.

#include "core/vocabulary/WritingAction.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct TranslationDirectionResolver {
    // The pair's second language becomes the source only when the text scores strictly higher
    // for it; ties, and texts in neither language, translate first to second.
    static TranslationDirection direction(std::string_view text,
                                          const TranslationLanguagePair& pair);

    // "ru", "es", "en", or else the trimmed, lower-cased code (possibly empty).
    static std::string languageFamily(std::string_view name, std::string_view code);
    // Case- and accent-folded, lower-cased runs of letters: "¿Qué días?" gives "que", "dias".
    static std::vector<std::string> words(std::string_view text);
    // Scalars in the Cyrillic block U+0400..U+04FF.
    static std::size_t cyrillicCount(std::string_view text);
    // How strongly the text looks like the language; 0 for languages the heuristic does not know.
    static int score(std::string_view text, std::string_view languageName,
                     std::string_view languageCode);
};

struct ShortTranslationFallback {
    // The built-in translation of a short phrase, with the capitalisation of the original's first
    // letter, or nothing. Without a direction it resolves one for the text first.
    static std::optional<std::string>
    translation(std::string_view text, const TranslationLanguagePair& pair,
                const std::optional<TranslationDirection>& direction = std::nullopt);

    // The text's words joined with single spaces; the table's phrases are keyed the same way.
    static std::string normalizedPhrase(std::string_view text);
    static std::string matchCapitalization(std::string_view translation, std::string_view original);
};

} // namespace murla
