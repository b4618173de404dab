#pragma once

// Style routing: which style profile a rewrite uses. The user's global profile can be replaced
// for one application by a per-application default, and a per-language override can be merged
// on top of whichever profile applies. Everything here is a value or a pure function.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// The style profile one application uses instead of the global one.
struct PerAppStyleDefaultDocument {
    // Trimmed and lower-cased by the initialiser; possibly empty.
    Text bundleID;
    Text appName;
    Text presetName;
    StyleProfileDocument profileDocument;

    // Decoding fills a default-constructed value as stored, without normalising.
    PerAppStyleDefaultDocument() = default;
    PerAppStyleDefaultDocument(std::string_view bundleID, std::string_view appName,
                               std::string_view presetName,
                               const StyleProfileDocument& profileDocument);

    bool operator==(const PerAppStyleDefaultDocument&) const = default;
};

OrderedJson toJson(const PerAppStyleDefaultDocument& entry);
void fromJson(const JsonReader& reader, PerAppStyleDefaultDocument& entry);

// A language's style, merged on top of the profile that applies.
struct LanguageStyleOverrideDocument {
    // A catalogue code, or empty when the initialiser was given anything else.
    Text languageCode;
    Text languageName;
    StyleProfileDocument profileDocument;

    LanguageStyleOverrideDocument() = default;
    LanguageStyleOverrideDocument(std::string_view languageCode, std::string_view languageName,
                                  const StyleProfileDocument& profileDocument);

    bool operator==(const LanguageStyleOverrideDocument&) const = default;
};

OrderedJson toJson(const LanguageStyleOverrideDocument& entry);
void fromJson(const JsonReader& reader, LanguageStyleOverrideDocument& entry);

// Which language counts when picking a language override.
enum class StyleLanguageOverrideMode { off, systemLocale, selectedLanguage };

template <> struct EnumTable<StyleLanguageOverrideMode> {
    static constexpr std::array entries{
        EnumEntry{StyleLanguageOverrideMode::off, "off"},
        EnumEntry{StyleLanguageOverrideMode::systemLocale, "systemLocale"},
        EnumEntry{StyleLanguageOverrideMode::selectedLanguage, "selectedLanguage"},
    };
};

struct StyleLanguageOption {
    std::string code;
    // English display name.
    std::string name;
    // Locale identifiers equal to one of these, or starting with one followed by "-", select
    // this language.
    std::vector<std::string> localePrefixes;

    bool operator==(const StyleLanguageOption&) const = default;
};

OrderedJson toJson(const StyleLanguageOption& option);
void fromJson(const JsonReader& reader, StyleLanguageOption& option);

// The twelve languages a style override can be kept for.
struct StyleLanguageCatalog {
    static constexpr std::string_view defaultCode = "en";

    static const std::vector<StyleLanguageOption>& supported();
    // A whole catalogue code, ignoring blanks around it and letter case; "en-US" is none.
    static std::optional<std::string> normalizedCode(std::string_view text);
    static std::optional<StyleLanguageOption> option(std::string_view code);
    // The language of a locale identifier ("en_US", "zh-Hant-TW"); the identifier is not trimmed.
    static std::optional<std::string> code(std::optional<std::string_view> localeIdentifier);
};

struct StyleOverrideRoutingNormalizer {
    // Version 1, normalised tone, dictionary and prompt; a blank tone or prompt becomes absent.
    static StyleProfileDocument normalizedDocument(const StyleProfileDocument& document);
    // Trimmed and lower-cased; a blank identifier is none.
    static std::optional<std::string> normalizedBundleID(std::optional<std::string_view> text);
    // The override's tone wins; dictionaries and prompts are concatenated base first, so when a
    // limit is reached it is the override's part that is lost.
    static StyleProfileDocument merged(const StyleProfileDocument& base,
                                       const StyleProfileDocument& overrideDocument);
};

struct StyleOverrideResolver {
    static std::optional<std::string>
    resolvedLanguageCode(StyleLanguageOverrideMode mode, std::string_view selectedLanguageCode,
                         std::optional<std::string_view> localeIdentifier);

    // The effective profile: the application's own profile replaces the global one whole, then
    // the language override (if any) is merged on top. Stored identifiers and codes are compared
    // as they are, and the first matching entry of each list wins.
    static StyleProfileDocument
    document(const StyleProfileDocument& globalDocument,
             const std::vector<PerAppStyleDefaultDocument>& perAppDefaults,
             std::optional<std::string_view> targetBundleID,
             const std::vector<LanguageStyleOverrideDocument>& languageOverrides,
             StyleLanguageOverrideMode languageMode, std::string_view selectedLanguageCode,
             std::optional<std::string_view> localeIdentifier);
};

} // namespace murla
