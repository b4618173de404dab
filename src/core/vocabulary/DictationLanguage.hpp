#pragma once

// The language of a dictation: automatic detection or one fixed language. The raw value is the
// code the recogniser gets as its hint, and the stored and wire form of the setting.

#include "base/Enum.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

// Declaration order is the picker's order: automatic, then the English names alphabetically.
enum class DictationLanguage {
    automatic,
    bulgarian,
    croatian,
    czech,
    danish,
    dutch,
    english,
    estonian,
    finnish,
    french,
    german,
    greek,
    hungarian,
    italian,
    latvian,
    lithuanian,
    maltese,
    polish,
    portuguese,
    romanian,
    russian,
    slovak,
    slovenian,
    spanish,
    swedish,
    ukrainian,
};

template <> struct EnumTable<DictationLanguage> {
    static constexpr std::array entries{
        EnumEntry{DictationLanguage::automatic, "auto"},
        EnumEntry{DictationLanguage::bulgarian, "bg"},
        EnumEntry{DictationLanguage::croatian, "hr"},
        EnumEntry{DictationLanguage::czech, "cs"},
        EnumEntry{DictationLanguage::danish, "da"},
        EnumEntry{DictationLanguage::dutch, "nl"},
        EnumEntry{DictationLanguage::english, "en"},
        EnumEntry{DictationLanguage::estonian, "et"},
        EnumEntry{DictationLanguage::finnish, "fi"},
        EnumEntry{DictationLanguage::french, "fr"},
        EnumEntry{DictationLanguage::german, "de"},
        EnumEntry{DictationLanguage::greek, "el"},
        EnumEntry{DictationLanguage::hungarian, "hu"},
        EnumEntry{DictationLanguage::italian, "it"},
        EnumEntry{DictationLanguage::latvian, "lv"},
        EnumEntry{DictationLanguage::lithuanian, "lt"},
        EnumEntry{DictationLanguage::maltese, "mt"},
        EnumEntry{DictationLanguage::polish, "pl"},
        EnumEntry{DictationLanguage::portuguese, "pt"},
        EnumEntry{DictationLanguage::romanian, "ro"},
        EnumEntry{DictationLanguage::russian, "ru"},
        EnumEntry{DictationLanguage::slovak, "sk"},
        EnumEntry{DictationLanguage::slovenian, "sl"},
        EnumEntry{DictationLanguage::spanish, "es"},
        EnumEntry{DictationLanguage::swedish, "sv"},
        EnumEntry{DictationLanguage::ukrainian, "uk"},
    };
};

// The recogniser's language hint: none for automatic detection, else the code.
std::optional<std::string> languageCode(DictationLanguage language);

// "Automatic", or the language's name in the current locale with every word capitalised; the
// code in upper case when the locale cannot name it.
std::string displayName(DictationLanguage language);
// The same in a given locale ("de_DE" names german "Deutsch").
std::string displayName(DictationLanguage language, std::string_view localeIdentifier);

} // namespace murla
