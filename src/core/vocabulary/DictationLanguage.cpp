/*
 * Gives a dictation language its recogniser hint and its display name, both derived from the
 * enum's raw value.
 */
#include "core/vocabulary/DictationLanguage.hpp"

#include "base/Locale.hpp"
#include "base/Unicode.hpp"

namespace murla {

std::optional<std::string> languageCode(DictationLanguage language) {
    if (language == DictationLanguage::automatic) {
        // The raw value "auto" is a setting, not a language code, so it must not be passed on as a
        // hint.
        return std::nullopt;
    }
    return std::string(rawValue(language));
}

std::string displayName(DictationLanguage language) {
    return displayName(language, currentLocaleIdentifier());
}

std::string displayName(DictationLanguage language, std::string_view localeIdentifier) {
    if (language == DictationLanguage::automatic) {
        return "Automatic";
    }
    const std::string_view code = rawValue(language);
    if (auto name = localizedLanguageName(code, localeIdentifier)) {
        return capitalizeWords(*name, localeIdentifier);
    }
    // Without a localised name, german would show as "DE".
    return unicode::toUpper(code);
}

} // namespace murla
