/*
 * Turns free text or raw lists into bounded term lists and moves the resulting document to and
 * from JSON. Free text is split and then goes through normalizedTerms(), where the limits on count
 * and length are applied. The document's constructor calls normalizedTerms() for each list, the
 * never-correct one first, because its result is the exclusion list for the other.
 */
#include "core/styles/PersonalDictionary.hpp"

#include "base/Json.hpp"
#include "core/styles/TermList.hpp"

#include "base/Strings.hpp"
#include "base/Unicode.hpp"

namespace murla {

namespace {

using DictionaryNormalizer = PersonalDictionaryTextNormalizer;

} // namespace

std::string PersonalDictionaryTextNormalizer::normalizedTerm(std::string_view term) {
    // After collapsing, at most one blank is left at each end for the trim.
    return unicode::trim(unicode::collapseWhiteSpace(term));
}

std::vector<Text> PersonalDictionaryTextNormalizer::normalizedTerms(
    const std::vector<Text>& terms, bool isCaseSensitive, const std::vector<Text>& excluding) {
    return normalizedTermList(terms, maximumTermCount, maximumTermCharacters, isCaseSensitive,
                              excluding);
}

std::vector<Text> PersonalDictionaryTextNormalizer::terms(std::string_view text,
                                                          bool isCaseSensitive) {
    // No exclusions are passed, so a term listed in another text is not removed here.
    return normalizedTerms(splitTermList(text), isCaseSensitive);
}

std::string PersonalDictionaryTextNormalizer::text(const std::vector<Text>& terms) {
    // terms() splits at line feeds, so it can read this form back.
    return join(terms, "\n");
}

PersonalDictionaryDocument::PersonalDictionaryDocument(const std::vector<Text>& preferred,
                                                       const std::vector<Text>& neverCorrect,
                                                       bool caseSensitive)
    : neverCorrectTerms(DictionaryNormalizer::normalizedTerms(neverCorrect, caseSensitive)),
      isCaseSensitive(caseSensitive) {
    // Set in the body, not in the initialiser list: preferredTerms is declared first and would be
    // initialised before neverCorrectTerms exists to be read.
    preferredTerms =
        DictionaryNormalizer::normalizedTerms(preferred, caseSensitive, neverCorrectTerms);
}

OrderedJson toJson(const PersonalDictionaryDocument& document) {
    OrderedJson json = OrderedJson::object();
    json["preferredTerms"] = jsonTextArray(document.preferredTerms);
    json["neverCorrectTerms"] = jsonTextArray(document.neverCorrectTerms);
    json["isCaseSensitive"] = document.isCaseSensitive;
    return json;
}

void fromJson(const JsonReader& reader, PersonalDictionaryDocument& document) {
    document.preferredTerms = reader.requireTextArray("preferredTerms");
    document.neverCorrectTerms = reader.requireTextArray("neverCorrectTerms");
    document.isCaseSensitive = reader.requireBool("isCaseSensitive");
}

} // namespace murla
