#pragma once

// The user's own vocabulary: preferred terms and terms never to be corrected, kept as free text
// in the settings and turned into clean, bounded term lists here.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct PersonalDictionaryTextNormalizer {
    static constexpr std::size_t maximumTermCount = 80;
    // User-perceived characters.
    static constexpr std::size_t maximumTermCharacters = 80;

    // Free text split at line feeds and commas (not at carriage returns or semicolons).
    static std::vector<Text> terms(std::string_view text, bool isCaseSensitive);
    // The terms one per line, as the settings keep them; no normalisation.
    static std::string text(const std::vector<Text>& terms);
    // First occurrence wins and keeps its spelling; excluded terms never appear; at most
    // maximumTermCount terms of at most maximumTermCharacters each.
    static std::vector<Text> normalizedTerms(const std::vector<Text>& terms, bool isCaseSensitive,
                                             const std::vector<Text>& excluding = {});
    // Inner white space collapsed to single blanks, ends trimmed: " New\t York " -> "New York".
    static std::string normalizedTerm(std::string_view term);
};

struct PersonalDictionaryDocument {
    std::vector<Text> preferredTerms;
    std::vector<Text> neverCorrectTerms;
    bool isCaseSensitive = false;

    PersonalDictionaryDocument() = default;
    // Normalises both lists; a term in both stays only among the never-correct terms. Decoding
    // bypasses this and keeps the lists as stored.
    PersonalDictionaryDocument(const std::vector<Text>& preferred,
                               const std::vector<Text>& neverCorrect, bool caseSensitive);

    bool isEmpty() const { return preferredTerms.empty() && neverCorrectTerms.empty(); }

    bool operator==(const PersonalDictionaryDocument&) const = default;
};

OrderedJson toJson(const PersonalDictionaryDocument& document);
void fromJson(const JsonReader& reader, PersonalDictionaryDocument& document);

} // namespace murla
