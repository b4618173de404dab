/*
 * Matches a stored language name and code against the catalog, and builds a custom option when
 * neither is found. A match returns both fields as the catalog spells them, so the field that
 * matched overrules the other. The case helpers change only A to Z, which keeps them independent
 * of the locale and leaves other UTF-8 bytes alone.
 */
#include "app/settings/TranslationLanguageCatalog.hpp"

#include "base/Unicode.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <algorithm>

namespace murla::TranslationLanguageCatalog {

namespace {

bool equalIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The sizes go first because this form of std::equal reads as many characters from `b` as `a`
    // has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               const auto lower = [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
               };
               return lower(x) == lower(y);
           });
}

std::string asciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

} // namespace

TranslationLanguageOption option(std::string_view name, std::string_view code,
                                 TranslationPairSide side) {
    const std::string trimmedName = unicode::trim(name);
    const std::string trimmedCode = unicode::trim(code);
    // The code wins over the name: "German" with " FR " gives French, "fr".
    for (const Entry& entry : options) {
        if (equalIgnoringAsciiCase(entry.code, trimmedCode)) {
            return {std::string(entry.name), std::string(entry.code)};
        }
    }
    // A blank code matches no entry and ends up here: "german" with "" gives German, "de".
    for (const Entry& entry : options) {
        if (equalIgnoringAsciiCase(entry.name, trimmedName)) {
            return {std::string(entry.name), std::string(entry.code)};
        }
    }
    // A blank side shows what the pair itself falls back to, so the menu and the Translate
    // action agree.
    const bool first = side == TranslationPairSide::first;
    // Each field falls back on its own. "Dutch" with "NL" gives "Dutch" and "nl": the name keeps
    // its case, the code does not.
    TranslationLanguageOption custom;
    custom.name = trimmedName.empty()
                      ? std::string(first ? TranslationLanguagePair::defaultFirstLanguageName
                                          : TranslationLanguagePair::defaultSecondLanguageName)
                      : trimmedName;
    custom.code = trimmedCode.empty()
                      ? std::string(first ? TranslationLanguagePair::defaultFirstLanguageCode
                                          : TranslationLanguagePair::defaultSecondLanguageCode)
                      : asciiLower(trimmedCode);
    return custom;
}

std::string itemTitle(const Entry& entry) {
    return std::string(entry.name) + " (" + std::string(entry.code) + ")";
}

} // namespace murla::TranslationLanguageCatalog
