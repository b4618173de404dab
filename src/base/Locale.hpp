#pragma once

// The user's locale and the few locale-dependent texts the application shows, backed by ICU.
// Locale identifiers are ICU/POSIX style ("en_US", "de", "pt_BR").

#include <optional>
#include <string>
#include <string_view>

namespace murla {

// The process's current locale, as the environment (LC_ALL, LC_MESSAGES, LANG) sets it.
std::string currentLocaleIdentifier();

// The user's first preferred language ("de_DE", "pt"): the first entry of LANGUAGE, else the
// locale of LC_ALL, LC_MESSAGES or LANG without its encoding and modifier; none when nothing, or
// only the C or POSIX locale, is set.
std::optional<std::string> preferredLanguageIdentifier();

// The name of a language code ("de") in the language of a locale ("en_US" -> "German"), or
// nothing when that locale has no name for it. Never substitutes the code for a missing name.
std::optional<std::string> localizedLanguageName(std::string_view languageCode,
                                                 std::string_view localeIdentifier);

// Upper-cases the first letter of every word and lower-cases the rest, by the rules of the
// locale ("norwegian bokmål" -> "Norwegian Bokmål").
std::string capitalizeWords(std::string_view text, std::string_view localeIdentifier);

} // namespace murla
