/*
 * Brings the settings payload of an export into one normal form and converts it to and from JSON.
 * The payload's normalized() rebuilds each section that is present, then derives the scopes from
 * the result; the public constructor runs it, while decoding fills the members directly and leaves
 * that step to the caller. The functions at the end turn a document into canonical text and hash
 * text. A checksum is reproducible only if normalisation comes first, then encoding, then hashing.
 */
#include "core/archive/ManualExportImportPayload.hpp"

#include "base/Crypto.hpp"
#include "base/JsonCoding.hpp"
#include "base/Unicode.hpp"
#include "core/styles/StylePresetCatalog.hpp"

#include <algorithm>
#include <set>

namespace murla {

namespace {

using TextNormalizer = StylePresetTextNormalizer;

// Turns empty text into an absent value, so a blank entry and a missing one end up in the same
// normal form.
std::optional<Text> payloadTextUnlessEmpty(std::string text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return Text(std::move(text));
}

// Trimmed and cut to `count` characters; a cut landing on a blank is trimmed too, so a second
// pass changes nothing. Inner blanks stay as they are.
std::string trimmedCut(std::string_view text, std::size_t count) {
    // With a count of 3, "  ab cd" is trimmed to "ab cd", cut to "ab " and ends as "ab".
    return unicode::trimEnd(unicode::graphemePrefix(unicode::trim(text), count));
}

std::optional<Text> normalizedPresetID(const std::optional<Text>& id) {
    if (!id) {
        return std::nullopt;
    }
    // An ID of blanks only is trimmed to nothing and becomes absent.
    return payloadTextUnlessEmpty(
        trimmedCut(id->view(), ManualExportImportStyleProfile::maximumPresetIDCharacters));
}

// Keeps the input order, and the first entry wins when several share an identifier.
std::vector<PerAppStyleDefaultDocument>
normalizedPerAppDefaults(const std::vector<PerAppStyleDefaultDocument>& entries) {
    std::vector<PerAppStyleDefaultDocument> result;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        // Tests the entries kept, not those read, so skipped ones use up no room: with a limit of
        // 2, the identifiers a, a, b, c would give a and b.
        if (result.size() == ManualExportImportStyleProfile::maximumPerAppDefaults) {
            break;
        }
        // The constructor trims and lower-cases the identifier and fills blank names.
        PerAppStyleDefaultDocument normalized(entry.bundleID.view(), entry.appName.view(),
                                              entry.presetName.view(), entry.profileDocument);
        // Compares the normalised identifier, so "Com.App" and "com.app" are duplicates. The
        // insert both tests and records it, and the empty check comes first so that blanks are
        // never recorded.
        if (normalized.bundleID.empty() || !seen.insert(normalized.bundleID.str()).second) {
            continue;
        }
        result.push_back(std::move(normalized));
    }
    return result;
}

// Has no limit of its own: unknown codes drop out and each known code is kept once, so the result
// cannot outgrow the set of known languages.
std::vector<LanguageStyleOverrideDocument>
normalizedLanguageOverrides(const std::vector<LanguageStyleOverrideDocument>& entries) {
    std::vector<LanguageStyleOverrideDocument> result;
    std::set<std::string> seen;
    for (const auto& entry : entries) {
        // An unknown code becomes empty; a blank name becomes the code.
        LanguageStyleOverrideDocument normalized(entry.languageCode.view(),
                                                 entry.languageName.view(), entry.profileDocument);
        if (normalized.languageCode.empty() || !seen.insert(normalized.languageCode.str()).second) {
            continue;
        }
        result.push_back(std::move(normalized));
    }
    return result;
}

// The order is fixed by this code and not by the input. That matters for the checksum, because
// sorting keys in the canonical JSON does not reorder arrays. A section that is present but empty
// still counts as a scope.
std::vector<ManualExportImportScope> scopesOf(const ManualExportImportPayload& payload) {
    std::vector<ManualExportImportScope> scopes;
    if (payload.styleProfile) {
        scopes.push_back(ManualExportImportScope::styleProfile);
    }
    if (payload.personalDictionary) {
        scopes.push_back(ManualExportImportScope::personalDictionary);
    }
    if (payload.mobileSettings) {
        scopes.push_back(ManualExportImportScope::mobileSettings);
    }
    if (payload.voiceHistory) {
        scopes.push_back(ManualExportImportScope::voiceHistory);
    }
    return scopes;
}

} // namespace

OrderedJson jsonScopes(const std::vector<ManualExportImportScope>& scopes) {
    OrderedJson array = OrderedJson::array();
    for (const auto scope : scopes) {
        array.push_back(jsonEnum(scope));
    }
    return array;
}

// Reads the list as the file states it and does not compare it with the sections present; the
// payload's normalized() replaces it.
std::vector<ManualExportImportScope> requireScopes(const JsonReader& reader, std::string_view key) {
    return reader.requireArray<ManualExportImportScope>(
        key, [](const JsonReader& scope) { return scope.asEnum<ManualExportImportScope>(); });
}

// ---- style profile ---------------------------------------------------------------------------

ManualExportImportStyleProfile ManualExportImportStyleProfile::normalized() const {
    // Starts from an empty profile, not from a copy, so a new member must be assigned here or
    // normalisation silently loses it.
    ManualExportImportStyleProfile result;
    result.name = TextNormalizer::normalizedName(name.view(), "Default");
    result.selectedPresetID = normalizedPresetID(selectedPresetID);
    result.activeDefaultPresetID = normalizedPresetID(activeDefaultPresetID);
    // With the empty fallback, a name that normalises to nothing becomes absent, whereas the
    // profile's own name falls back to "Default".
    if (activeDefaultPresetName) {
        result.activeDefaultPresetName = payloadTextUnlessEmpty(
            TextNormalizer::normalizedName(activeDefaultPresetName->view(), ""));
    }
    result.document = StyleOverrideRoutingNormalizer::normalizedDocument(document);
    result.perAppDefaults = normalizedPerAppDefaults(perAppDefaults);
    result.languageOverrides = normalizedLanguageOverrides(languageOverrides);
    result.languageMode = languageMode;
    // An unrecognised code is replaced by the catalogue's default instead of failing the export or
    // import.
    result.selectedLanguageCode = StyleLanguageCatalog::normalizedCode(selectedLanguageCode.view())
                                      .value_or(std::string(StyleLanguageCatalog::defaultCode));
    return result;
}

OrderedJson toJson(const ManualExportImportStyleProfile& profile) {
    OrderedJson json = OrderedJson::object();
    json["name"] = profile.name.str();
    putOptional(json, "selectedPresetID", profile.selectedPresetID);
    putOptional(json, "activeDefaultPresetID", profile.activeDefaultPresetID);
    putOptional(json, "activeDefaultPresetName", profile.activeDefaultPresetName);
    json["document"] = toJson(profile.document);
    json["perAppDefaults"] = jsonArrayOf(profile.perAppDefaults);
    json["languageOverrides"] = jsonArrayOf(profile.languageOverrides);
    json["languageMode"] = jsonEnum(profile.languageMode);
    json["selectedLanguageCode"] = profile.selectedLanguageCode.str();
    return json;
}

// The profile's own names, preset IDs and language code are stored as read; trimming, limits and
// the removal of duplicates wait for normalized().
void fromJson(const JsonReader& reader, ManualExportImportStyleProfile& profile) {
    profile.name = reader.requireText("name");
    profile.selectedPresetID = reader.optionalText("selectedPresetID");
    profile.activeDefaultPresetID = reader.optionalText("activeDefaultPresetID");
    profile.activeDefaultPresetName = reader.optionalText("activeDefaultPresetName");
    profile.document = reader.require<StyleProfileDocument>("document");
    profile.perAppDefaults = reader.requireArray<PerAppStyleDefaultDocument>("perAppDefaults");
    profile.languageOverrides =
        reader.requireArray<LanguageStyleOverrideDocument>("languageOverrides");
    profile.languageMode = reader.requireEnum<StyleLanguageOverrideMode>("languageMode");
    profile.selectedLanguageCode = reader.requireText("selectedLanguageCode");
}

// ---- mobile settings -------------------------------------------------------------------------

ManualExportImportMobileSettings::ManualExportImportMobileSettings(
    std::string_view sourceLanguageCode_, std::string_view targetLanguageCode_,
    bool autoApplyDictationPolish_, bool ignoreSmallFixes_, bool keyboardAutoCapitalizationEnabled_)
    : sourceLanguageCode(normalizedLanguageCode(sourceLanguageCode_, "en")),
      targetLanguageCode(normalizedLanguageCode(targetLanguageCode_, "es")),
      autoApplyDictationPolish(autoApplyDictationPolish_), ignoreSmallFixes(ignoreSmallFixes_),
      keyboardAutoCapitalizationEnabled(keyboardAutoCapitalizationEnabled_) {}

// Shared by the constructor, normalized() and decoding, which all pass "en" for the source and
// "es" for the target. The pairs must stay the same in all three, or a second pass could change
// the settings.
std::string ManualExportImportMobileSettings::normalizedLanguageCode(std::string_view code,
                                                                     std::string_view fallback) {
    return StyleLanguageCatalog::normalizedCode(code).value_or(std::string(fallback));
}

ManualExportImportMobileSettings ManualExportImportMobileSettings::normalized() const {
    // Starts from a copy so that the switches and the two flags saying which keys to encode
    // survive; only the version and the language codes are rewritten.
    ManualExportImportMobileSettings result = *this;
    result.version = 1;
    result.sourceLanguageCode = normalizedLanguageCode(sourceLanguageCode.view(), "en");
    result.targetLanguageCode = normalizedLanguageCode(targetLanguageCode.view(), "es");
    return result;
}

// Leaves out the two encodes flags, so settings can be equal and still produce different JSON. A
// defaulted comparison would take the flags into account.
bool ManualExportImportMobileSettings::operator==(
    const ManualExportImportMobileSettings& other) const {
    return version == other.version && sourceLanguageCode == other.sourceLanguageCode &&
           targetLanguageCode == other.targetLanguageCode &&
           autoApplyDictationPolish == other.autoApplyDictationPolish &&
           ignoreSmallFixes == other.ignoreSmallFixes &&
           keyboardAutoCapitalizationEnabled == other.keyboardAutoCapitalizationEnabled;
}

OrderedJson toJson(const ManualExportImportMobileSettings& settings) {
    OrderedJson json = OrderedJson::object();
    json["version"] = settings.version;
    json["sourceLanguageCode"] = settings.sourceLanguageCode.str();
    json["targetLanguageCode"] = settings.targetLanguageCode.str();
    json["autoApplyDictationPolish"] = settings.autoApplyDictationPolish;
    // A document decoded without this key is written back without it. Adding the key would change
    // the canonical JSON, and with it the checksum.
    if (settings.encodesIgnoreSmallFixes) {
        json["ignoreSmallFixes"] = settings.ignoreSmallFixes;
    }
    if (settings.encodesKeyboardAutoCapitalizationEnabled) {
        json["keyboardAutoCapitalizationEnabled"] = settings.keyboardAutoCapitalizationEnabled;
    }
    return json;
}

void fromJson(const JsonReader& reader, ManualExportImportMobileSettings& settings) {
    reader.expectObject();
    // A missing language gets its default here, and an unrecognised one gets the same default from
    // the normalisation below.
    const auto source = reader.optionalText("sourceLanguageCode").value_or(Text("en"));
    const auto target = reader.optionalText("targetLanguageCode").value_or(Text("es"));
    // Present counts even when null, and then the read fails: unlike the other keys, a null here
    // is not taken for a missing switch.
    settings.encodesIgnoreSmallFixes = reader.contains("ignoreSmallFixes");
    settings.encodesKeyboardAutoCapitalizationEnabled =
        reader.contains("keyboardAutoCapitalizationEnabled");
    settings.autoApplyDictationPolish =
        reader.optionalBool("autoApplyDictationPolish").value_or(false);
    // The flag is tested first, so requireBool runs only when the key is there; a missing key
    // gives false.
    settings.ignoreSmallFixes =
        settings.encodesIgnoreSmallFixes && reader.requireBool("ignoreSmallFixes");
    // The reverse default: a missing key gives true, and a present one gives its own value. The
    // flag must therefore be set before this line.
    settings.keyboardAutoCapitalizationEnabled =
        !settings.encodesKeyboardAutoCapitalizationEnabled ||
        reader.requireBool("keyboardAutoCapitalizationEnabled");
    settings.sourceLanguageCode =
        ManualExportImportMobileSettings::normalizedLanguageCode(source.view(), "en");
    settings.targetLanguageCode =
        ManualExportImportMobileSettings::normalizedLanguageCode(target.view(), "es");
    // A version in the input is not read; the settings come out as version 1 whatever the file
    // says.
    settings.version = 1;
}

// ---- payload ---------------------------------------------------------------------------------

ManualExportImportPayload::ManualExportImportPayload(
    std::int64_t version_, Timestamp exportedAt_,
    std::optional<ManualExportImportStyleProfile> styleProfile_,
    std::optional<PersonalDictionaryDocument> personalDictionary_,
    std::optional<ManualExportImportMobileSettings> mobileSettings_,
    std::optional<std::vector<VoiceSessionMetadata>> voiceHistory_)
    : version(version_), exportedAt(exportedAt_), styleProfile(std::move(styleProfile_)),
      personalDictionary(std::move(personalDictionary_)),
      mobileSettings(std::move(mobileSettings_)), voiceHistory(std::move(voiceHistory_)) {
    *this = normalized();
}

// Returns a new payload and leaves this one unchanged. Absent sections stay absent. The version is
// carried over as it is, unlike that of the mobile settings, so an unsupported number remains
// visible to whoever checks it.
ManualExportImportPayload ManualExportImportPayload::normalized() const {
    ManualExportImportPayload result;
    result.version = version;
    result.exportedAt = exportedAt;
    if (styleProfile) {
        result.styleProfile = styleProfile->normalized();
    }
    if (personalDictionary) {
        // The constructor normalises both lists and keeps a term listed in both only among the
        // never-correct terms.
        result.personalDictionary = PersonalDictionaryDocument(
            personalDictionary->preferredTerms, personalDictionary->neverCorrectTerms,
            personalDictionary->isCaseSensitive);
    }
    if (mobileSettings) {
        result.mobileSettings = mobileSettings->normalized();
    }
    if (voiceHistory) {
        result.voiceHistory = normalizedVoiceHistory(*voiceHistory);
    }
    // Has to come last, since it looks at the sections already placed in result. Scopes that the
    // caller or a file supplied are ignored, so the list cannot disagree with the content.
    result.scopes = scopesOf(result);
    return result;
}

// Orders the records from newest to oldest, cuts the list to the limit and strips each remaining
// record. The sort is stable, so records with equal times keep their input order and a second pass
// changes nothing.
std::vector<VoiceSessionMetadata>
ManualExportImportPayload::normalizedVoiceHistory(std::vector<VoiceSessionMetadata> records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const VoiceSessionMetadata& a, const VoiceSessionMetadata& b) {
                         // The end time decides, and the start time only breaks ties: of two
                         // sessions ending at 10:00, the one started at 9:50 comes before the one
                         // started at 9:40.
                         if (a.endedAt != b.endedAt) {
                             return a.endedAt > b.endedAt;
                         }
                         return a.startedAt > b.startedAt;
                     });
    // Cutting after the sort drops the oldest records; before it, the input order would decide
    // which ones are lost.
    if (records.size() > maximumVoiceHistoryRecords) {
        records.resize(maximumVoiceHistoryRecords);
    }
    for (auto& record : records) {
        record = sanitizedVoiceSession(std::move(record));
    }
    return records;
}

// Removes the cloud job ID and the file paths, which refer to things outside the archive. The
// retained flag is cleared along with the audio path, so a record does not claim audio it no
// longer points to.
VoiceSessionMetadata ManualExportImportPayload::sanitizedVoiceSession(VoiceSessionMetadata record) {
    record.cloudJobID.reset();
    record.audioFilePath.reset();
    record.transcriptFilePath.reset();
    record.polishedTextFilePath.reset();
    record.rawAudioRetained = false;
    return record;
}

OrderedJson toJson(const ManualExportImportPayload& payload) {
    OrderedJson json = OrderedJson::object();
    json["version"] = payload.version;
    json["exportedAt"] = jsonIso8601(payload.exportedAt);
    json["scopes"] = jsonScopes(payload.scopes);
    putOptional(json, "styleProfile", payload.styleProfile);
    putOptional(json, "personalDictionary", payload.personalDictionary);
    putOptional(json, "mobileSettings", payload.mobileSettings);
    // An empty history is written as an empty array and an absent one not at all, which keeps the
    // section in step with its scope.
    if (payload.voiceHistory) {
        json["voiceHistory"] = jsonArrayOf(*payload.voiceHistory);
    }
    return json;
}

// Assigns the members without the normalising constructor, so an over-long or unsorted history and
// the file's own scopes stay in place until normalized() is called.
void fromJson(const JsonReader& reader, ManualExportImportPayload& payload) {
    payload.version = reader.requireInt64("version");
    payload.exportedAt = reader.requireIso8601("exportedAt");
    payload.scopes = requireScopes(reader, "scopes");
    payload.styleProfile = reader.optional<ManualExportImportStyleProfile>("styleProfile");
    payload.personalDictionary = reader.optional<PersonalDictionaryDocument>("personalDictionary");
    payload.mobileSettings = reader.optional<ManualExportImportMobileSettings>("mobileSettings");
    payload.voiceHistory = reader.optionalArray<VoiceSessionMetadata>("voiceHistory");
}

// ---- canonical form --------------------------------------------------------------------------

std::string settingsArchiveCanonicalJson(const OrderedJson& document, bool escapeSlash) {
    // Sorted keys and no added whitespace make the text independent of the order of insertion:
    // {"b":1,"a":2} becomes {"a":2,"b":1}. The slash option changes the bytes, "a/b" against
    // "a\/b", so writer and checker must pass the same value.
    return encodeJson(document, {.escapeSlash = escapeSlash, .sortKeys = true, .pretty = false});
}

std::string manualExportImportSHA256Hex(std::string_view bytes) {
    // Hashes the bytes exactly as given, so a single extra space changes the result; pass the
    // canonical text, not the file's own.
    return crypto::sha256Hex(bytes);
}

} // namespace murla
