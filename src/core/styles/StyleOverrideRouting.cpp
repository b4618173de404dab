/*
 * Works out the style profile a rewrite ends up with. StyleOverrideResolver::document is the end
 * of the path: it picks a base profile by application, turns the language mode into a catalogue
 * code, and either merges the matching language entry into the base or just normalises the base.
 * The constructors normalise what they are given, while the JSON readers store values untouched,
 * so the resolver normalises profiles again at the moment of use. The language catalogue is the
 * one piece of shared state, a constant list built on first use.
 */
#include "core/styles/StyleOverrideRouting.hpp"

#include "base/Json.hpp"
#include "base/Unicode.hpp"
#include "core/styles/StylePresetCatalog.hpp"

#include <algorithm>

namespace murla {

namespace {

using TextNormalizer = StylePresetTextNormalizer;

// Callers pass text that is already normalised, so a tone of only blanks arrives here as "" and
// becomes absent. merged() relies on this: a present but empty tone in an override would otherwise
// wipe out the base tone.
std::optional<Text> presentUnlessEmpty(std::string text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return Text(std::move(text));
}

// The catalogue entry whose code the text is, ignoring blanks around it and letter case.
const StyleLanguageOption* catalogOption(std::string_view text) {
    // Only the input is folded, so the codes in the catalogue must themselves be lower case. " EN
    // " becomes "en" and matches.
    const std::string candidate = unicode::toLower(unicode::trim(text));
    for (const auto& option : StyleLanguageCatalog::supported()) {
        if (option.code == candidate) {
            // The pointer leads into the static catalogue list, so it stays valid after the
            // return.
            return &option;
        }
    }
    return nullptr;
}

} // namespace

// appName is initialised from the finished bundleID member, which works because bundleID is
// declared first in the struct; swapping the two declarations would read it before it exists. With
// identifier " Com.Example.Mail " and a blank name, both fields become "com.example.mail". A blank
// identifier is stored as "", which the resolver can never match.
PerAppStyleDefaultDocument::PerAppStyleDefaultDocument(std::string_view bundleID_,
                                                       std::string_view appName_,
                                                       std::string_view presetName_,
                                                       const StyleProfileDocument& profileDocument_)
    : bundleID(StyleOverrideRoutingNormalizer::normalizedBundleID(bundleID_).value_or("")),
      // The identifier stands in for a blank name in name form: entries are rebuilt from their
      // own fields on every restore, and an identifier with inner blanks or over 60 characters
      // would otherwise give a different name the second time.
      appName(TextNormalizer::normalizedName(appName_,
                                             TextNormalizer::normalizedName(bundleID.view(), ""))),
      presetName(TextNormalizer::normalizedName(presetName_, "Style")),
      profileDocument(StyleOverrideRoutingNormalizer::normalizedDocument(profileDocument_)) {}

OrderedJson toJson(const PerAppStyleDefaultDocument& entry) {
    OrderedJson json = OrderedJson::object();
    json["bundleID"] = entry.bundleID.str();
    json["appName"] = entry.appName.str();
    json["presetName"] = entry.presetName.str();
    json["profileDocument"] = toJson(entry.profileDocument);
    return json;
}

// Bypasses the normalising constructor. The profile is still normalised when the resolver uses it,
// but the identifier is compared exactly as read here.
void fromJson(const JsonReader& reader, PerAppStyleDefaultDocument& entry) {
    entry.bundleID = reader.requireText("bundleID");
    entry.appName = reader.requireText("appName");
    entry.presetName = reader.requireText("presetName");
    entry.profileDocument = reader.require<StyleProfileDocument>("profileDocument");
}

// The name falls back to the normalised code, so languageCode must stay declared before
// languageName. Code " DE " with a blank name gives "de" for both. A code outside the catalogue
// becomes "", and such an entry is never selected, because resolved codes come from the catalogue.
LanguageStyleOverrideDocument::LanguageStyleOverrideDocument(
    std::string_view languageCode_, std::string_view languageName_,
    const StyleProfileDocument& profileDocument_)
    : languageCode(StyleLanguageCatalog::normalizedCode(languageCode_).value_or("")),
      languageName(TextNormalizer::normalizedName(languageName_, languageCode.view())),
      profileDocument(StyleOverrideRoutingNormalizer::normalizedDocument(profileDocument_)) {}

OrderedJson toJson(const LanguageStyleOverrideDocument& entry) {
    OrderedJson json = OrderedJson::object();
    json["languageCode"] = entry.languageCode.str();
    json["languageName"] = entry.languageName.str();
    json["profileDocument"] = toJson(entry.profileDocument);
    return json;
}

// The code is not checked against the catalogue here, so a stored "DE" stays that way and does not
// match the resolved "de".
void fromJson(const JsonReader& reader, LanguageStyleOverrideDocument& entry) {
    entry.languageCode = reader.requireText("languageCode");
    entry.languageName = reader.requireText("languageName");
    entry.profileDocument = reader.require<StyleProfileDocument>("profileDocument");
}

OrderedJson toJson(const StyleLanguageOption& option) {
    OrderedJson json = OrderedJson::object();
    json["code"] = option.code;
    json["name"] = option.name;
    json["localePrefixes"] = option.localePrefixes;
    return json;
}

void fromJson(const JsonReader& reader, StyleLanguageOption& option) {
    option.code = reader.requireString("code");
    option.name = reader.requireString("name");
    option.localePrefixes = reader.requireStringArray("localePrefixes");
}

const std::vector<StyleLanguageOption>& StyleLanguageCatalog::supported() {
    // Built once, on the first call; C++ makes this initialisation thread-safe, and the returned
    // reference stays valid for later callers.
    static const std::vector<StyleLanguageOption> options = [] {
        // The size must equal the number of rows. With fewer rows the rest would be filled with
        // empty pairs, and an empty code would then match blank input in catalogOption.
        constexpr std::array<std::pair<std::string_view, std::string_view>, 12> languages{{
            {"en", "English"},
            {"ru", "Russian"},
            {"es", "Spanish"},
            {"de", "German"},
            {"fr", "French"},
            {"pt", "Portuguese"},
            {"it", "Italian"},
            {"uk", "Ukrainian"},
            {"ja", "Japanese"},
            {"zh", "Chinese"},
            {"ko", "Korean"},
            {"pl", "Polish"},
        }};
        std::vector<StyleLanguageOption> built;
        for (const auto& [code, name] : languages) {
            // The code doubles as the only locale prefix, so "pt" also covers "pt-BR" in code().
            built.push_back({std::string(code), std::string(name), {std::string(code)}});
        }
        return built;
    }();
    return options;
}

std::optional<std::string> StyleLanguageCatalog::normalizedCode(std::string_view text) {
    if (const auto* found = catalogOption(text)) {
        return found->code;
    }
    return std::nullopt;
}

std::optional<StyleLanguageOption> StyleLanguageCatalog::option(std::string_view code) {
    if (const auto* found = catalogOption(code)) {
        return *found;
    }
    return std::nullopt;
}

std::optional<std::string>
StyleLanguageCatalog::code(std::optional<std::string_view> localeIdentifier) {
    if (!localeIdentifier || localeIdentifier->empty()) {
        return std::nullopt;
    }
    std::string identifier(*localeIdentifier);
    // Both separator styles are brought to one form before comparing: "en_US" becomes "en-US" here
    // and "en-us" after lower-casing.
    std::replace(identifier.begin(), identifier.end(), '_', '-');
    identifier = unicode::toLower(identifier);
    const std::string_view id = identifier;
    for (const auto& option : supported()) {
        for (const auto& prefix : option.localePrefixes) {
            // A longer identifier must have a "-" right after the prefix, so "en-us" selects "en"
            // but "eng" does not. The size test comes first because it keeps the index within the
            // text.
            if (id == prefix ||
                (id.size() > prefix.size() && id.starts_with(prefix) && id[prefix.size()] == '-')) {
                return option.code;
            }
        }
    }
    return std::nullopt;
}

// Builds a fresh document, so the input's version number is not carried over. Running it on its
// own result changes nothing, which lets merged() and the resolver apply it without knowing
// whether the profile was normalised before.
StyleProfileDocument
StyleOverrideRoutingNormalizer::normalizedDocument(const StyleProfileDocument& document) {
    StyleProfileDocument normalized;
    normalized.version = 1;
    if (document.tone) {
        normalized.tone =
            presentUnlessEmpty(TextNormalizer::normalizedSentenceFragment(*document.tone));
    }
    normalized.dictionary = TextNormalizer::normalizedDictionary(document.dictionary);
    if (document.customPrompt) {
        normalized.customPrompt =
            presentUnlessEmpty(TextNormalizer::normalizedPrompt(*document.customPrompt));
    }
    return normalized;
}

std::optional<std::string>
StyleOverrideRoutingNormalizer::normalizedBundleID(std::optional<std::string_view> text) {
    if (!text) {
        return std::nullopt;
    }
    std::string normalized = unicode::toLower(unicode::trim(*text));
    if (normalized.empty()) {
        return std::nullopt;
    }
    return normalized;
}

// Both sides are normalised first, so that testing whether a tone or prompt is present means
// testing whether it has any text.
StyleProfileDocument
StyleOverrideRoutingNormalizer::merged(const StyleProfileDocument& base,
                                       const StyleProfileDocument& overrideDocument) {
    const StyleProfileDocument lower = normalizedDocument(base);
    const StyleProfileDocument upper = normalizedDocument(overrideDocument);

    StyleProfileDocument result;
    result.version = 1;
    // The tone is replaced, not joined: base "casual" with override "formal" gives "formal", and a
    // blank override tone keeps "casual".
    result.tone = upper.tone ? upper.tone : lower.tone;

    std::vector<Text> terms = lower.dictionary;
    terms.insert(terms.end(), upper.dictionary.begin(), upper.dictionary.end());
    // The second pass removes duplicates between the two lists and applies the limit to the total.
    // With 30 base terms and 20 different override terms, 40 remain and the last 10 of the
    // override are dropped. Base "GitHub" beats override "github".
    result.dictionary = TextNormalizer::normalizedDictionary(terms);

    if (lower.customPrompt || upper.customPrompt) {
        std::string joined;
        for (const auto& prompt : {lower.customPrompt, upper.customPrompt}) {
            if (!prompt) {
                continue;
            }
            // The blank goes in only between two prompts, so a single prompt is not given a
            // leading one.
            if (!joined.empty()) {
                joined += ' ';
            }
            joined += prompt->str();
        }
        // Each prompt was within the limit alone, but the joined text may not be. A base of 1,000
        // characters plus the blank leaves room for 199 of the override.
        result.customPrompt = presentUnlessEmpty(TextNormalizer::normalizedPrompt(joined));
    }
    return result;
}

// Each mode reads at most one of the two inputs, and they are matched differently: "pt-BR" gives
// "pt" as a system locale, but no language as a selected code, since that must be a whole
// catalogue code.
std::optional<std::string>
StyleOverrideResolver::resolvedLanguageCode(StyleLanguageOverrideMode mode,
                                            std::string_view selectedLanguageCode,
                                            std::optional<std::string_view> localeIdentifier) {
    switch (mode) {
    case StyleLanguageOverrideMode::off:
        return std::nullopt;
    case StyleLanguageOverrideMode::systemLocale:
        return StyleLanguageCatalog::code(localeIdentifier);
    case StyleLanguageOverrideMode::selectedLanguage:
        return StyleLanguageCatalog::normalizedCode(selectedLanguageCode);
    }
    // Reached only when mode holds a value outside the enumeration.
    return std::nullopt;
}

StyleProfileDocument
StyleOverrideResolver::document(const StyleProfileDocument& globalDocument,
                                const std::vector<PerAppStyleDefaultDocument>& perAppDefaults,
                                std::optional<std::string_view> targetBundleID,
                                const std::vector<LanguageStyleOverrideDocument>& languageOverrides,
                                StyleLanguageOverrideMode languageMode,
                                std::string_view selectedLanguageCode,
                                std::optional<std::string_view> localeIdentifier) {
    // Points at the caller's data instead of copying a profile; it is used only within this call.
    const StyleProfileDocument* base = &globalDocument;
    // A missing or blank target leaves the global profile in place. It also means the target is
    // never "", so entries stored with an empty identifier cannot match.
    if (const auto target = StyleOverrideRoutingNormalizer::normalizedBundleID(targetBundleID)) {
        // Stored identifiers are not normalised again: an entry decoded with capitals never
        // matches, as it never could have been built that way.
        const auto entry = std::find_if(perAppDefaults.begin(), perAppDefaults.end(),
                                        [&](const PerAppStyleDefaultDocument& e) {
                                            return e.bundleID == std::string_view(*target);
                                        });
        if (entry != perAppDefaults.end()) {
            // Nothing of the global profile remains after this, so an application profile without
            // a tone yields no tone unless the language override brings one.
            base = &entry->profileDocument;
        }
    }

    const auto code = resolvedLanguageCode(languageMode, selectedLanguageCode, localeIdentifier);
    // For example, systemLocale with "de_AT" resolves to "de" and looks for the first entry with
    // that code. If no entry has it, the base is used alone.
    if (code) {
        const auto entry = std::find_if(languageOverrides.begin(), languageOverrides.end(),
                                        [&](const LanguageStyleOverrideDocument& e) {
                                            return e.languageCode == std::string_view(*code);
                                        });
        if (entry != languageOverrides.end()) {
            return StyleOverrideRoutingNormalizer::merged(*base, entry->profileDocument);
        }
    }
    // Both exits return a normalised profile, as merged() normalises its inputs and its result
    // too.
    return StyleOverrideRoutingNormalizer::normalizedDocument(*base);
}

} // namespace murla
