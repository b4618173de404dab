#pragma once

// The twelve languages the Translate action offers, and the option a stored name and code show
// as: the code decides first, then the name, else the stored values themselves.

#include <array>
#include <string>
#include <string_view>

namespace murla {

struct TranslationLanguageOption {
    std::string name;
    std::string code;

    bool operator==(const TranslationLanguageOption&) const = default;
};

// The side of the pair a menu edits; a side's blank values fall back to its own default.
enum class TranslationPairSide { first, second };

namespace TranslationLanguageCatalog {

struct Entry {
    std::string_view name;
    std::string_view code;
};

inline constexpr std::array<Entry, 12> options{{
    {"English", "en"},
    {"Spanish", "es"},
    {"Russian", "ru"},
    {"French", "fr"},
    {"German", "de"},
    {"Italian", "it"},
    {"Portuguese", "pt"},
    {"Ukrainian", "uk"},
    {"Polish", "pl"},
    {"Chinese", "zh"},
    {"Japanese", "ja"},
    {"Korean", "ko"},
}};

// Trimmed code, then trimmed name, compared ignoring ASCII case; otherwise the trimmed name (the
// side's default when blank) with the lower-cased trimmed code (the side's default when blank).
TranslationLanguageOption option(std::string_view name, std::string_view code,
                                 TranslationPairSide side = TranslationPairSide::first);

// "English (en)".
std::string itemTitle(const Entry& entry);

} // namespace TranslationLanguageCatalog

} // namespace murla
