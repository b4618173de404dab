/*
 * Reads the user's language settings from the environment and turns language codes and text into
 * locale-aware display text through ICU. The two display functions convert UTF-8 to ICU's string
 * type, or take it back, through the small helpers at the top. The language lookup reads the
 * environment itself and does not use ICU.
 */
#include "base/Locale.hpp"

#include <unicode/locdspnm.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <cstdlib>
#include <memory>

namespace murla {

namespace {

icu::Locale icuLocale(std::string_view identifier) {
    return icu::Locale::createFromName(std::string(identifier).c_str());
}

// The length is passed along, so the view needs no terminating null.
icu::UnicodeString fromUtf8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::string currentLocaleIdentifier() {
    return icu::Locale::getDefault().getName();
}

namespace {

// "de_DE.UTF-8@euro" -> "de_DE"; none for an empty, C or POSIX locale.
std::optional<std::string> languageOfLocale(std::string_view value) {
    const std::size_t end = value.find_first_of(".@");
    std::string_view name = value.substr(0, end);
    if (name.empty() || name == "C" || name == "POSIX") {
        return std::nullopt;
    }
    return std::string(name);
}

// An unset variable and an empty one both come back as an empty view. The view points into the
// environment's own memory, so it is used before anything changes that variable.
std::string_view environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string_view() : std::string_view(value);
}

} // namespace

std::optional<std::string> preferredLanguageIdentifier() {
    std::string_view languages = environmentValue("LANGUAGE");
    // Entries that name no language are skipped: "C:de:en" drops "C", leaves "de:en" and returns
    // "de". A trailing colon leaves an empty view, which ends the loop.
    while (!languages.empty()) {
        const std::size_t colon = languages.find(':');
        if (auto first = languageOfLocale(languages.substr(0, colon))) {
            return first;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        languages.remove_prefix(colon + 1);
    }
    // The first of these that is set decides, as for the messages of any program.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const std::string_view value = environmentValue(name);
        if (!value.empty()) {
            // Returns even when the result is none: LC_ALL=C hides LANG=de_DE, whereas an empty
            // LC_ALL is passed over.
            return languageOfLocale(value);
        }
    }
    return std::nullopt;
}

std::optional<std::string> localizedLanguageName(std::string_view languageCode,
                                                 std::string_view localeIdentifier) {
    if (languageCode.empty()) {
        return std::nullopt;
    }
    UDisplayContext contexts[] = {UDISPCTX_NO_SUBSTITUTE};
    std::unique_ptr<icu::LocaleDisplayNames> names(
        icu::LocaleDisplayNames::createInstance(icuLocale(localeIdentifier), contexts, 1));
    if (!names) {
        return std::nullopt;
    }
    icu::UnicodeString result;
    names->languageDisplayName(std::string(languageCode).c_str(), result);
    // With substitution turned off, a missing name shows up here as a bogus or empty string.
    if (result.isBogus() || result.isEmpty()) {
        return std::nullopt;
    }
    return toUtf8(result);
}

// The locale decides the letter forms: under Turkish rules "istanbul" starts with a dotted capital
// I.
std::string capitalizeWords(std::string_view text, std::string_view localeIdentifier) {
    icu::UnicodeString value = fromUtf8(text);
    // A null break iterator means word boundaries; the rest of each word is lower-cased.
    value.toTitle(nullptr, icuLocale(localeIdentifier));
    return toUtf8(value);
}

} // namespace murla
