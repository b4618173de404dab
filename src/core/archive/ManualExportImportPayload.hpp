#pragma once

// The portable settings document that every settings archive carries (manual export file, iCloud
// record, server-sync record): the style profile with its routing, the personal dictionary, the
// mobile settings and the archived dictation metadata, each section optional.
//
// Decoding takes values as stored; `normalized()` brings a document into range, and the archives
// normalise before they hash or store. Every normaliser is idempotent (a cut never leaves a
// trailing blank), so a document that was normalised once hashes the same after any further pass
// and a file we export always imports.

#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/styles/PersonalDictionary.hpp"
#include "core/styles/StyleOverrideRouting.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// The sections of a payload, in the order a payload lists them.
enum class ManualExportImportScope {
    styleProfile,
    personalDictionary,
    mobileSettings,
    voiceHistory
};

template <> struct EnumTable<ManualExportImportScope> {
    static constexpr std::array entries{
        EnumEntry{ManualExportImportScope::styleProfile, "style_profile"},
        EnumEntry{ManualExportImportScope::personalDictionary, "personal_dictionary"},
        EnumEntry{ManualExportImportScope::mobileSettings, "mobile_settings"},
        EnumEntry{ManualExportImportScope::voiceHistory, "voice_history"},
    };
};

// A list of scopes as a JSON array of raw values, and back (an unknown value fails the read).
OrderedJson jsonScopes(const std::vector<ManualExportImportScope>& scopes);
std::vector<ManualExportImportScope> requireScopes(const JsonReader& reader, std::string_view key);

struct ManualExportImportStyleProfile {
    static constexpr std::size_t maximumNameCharacters = 60;
    static constexpr std::size_t maximumPresetIDCharacters = 120;
    static constexpr std::size_t maximumPerAppDefaults = 40;

    Text name;
    std::optional<Text> selectedPresetID;
    std::optional<Text> activeDefaultPresetID;
    std::optional<Text> activeDefaultPresetName;
    StyleProfileDocument document;
    std::vector<PerAppStyleDefaultDocument> perAppDefaults;
    std::vector<LanguageStyleOverrideDocument> languageOverrides;
    StyleLanguageOverrideMode languageMode = StyleLanguageOverrideMode::off;
    Text selectedLanguageCode;

    // A blank name is "Default"; blank preset ids and names are absent; routing entries without an
    // identifier or code, and repeats of one, are dropped (the first wins); at most 40
    // per-application entries; an unknown selected language is "en".
    ManualExportImportStyleProfile normalized() const;

    bool operator==(const ManualExportImportStyleProfile&) const = default;
};

OrderedJson toJson(const ManualExportImportStyleProfile& profile);
void fromJson(const JsonReader& reader, ManualExportImportStyleProfile& profile);

struct ManualExportImportMobileSettings {
    std::int64_t version = 1;
    Text sourceLanguageCode = "en";
    Text targetLanguageCode = "es";
    bool autoApplyDictationPolish = false;
    bool ignoreSmallFixes = false;
    bool keyboardAutoCapitalizationEnabled = true;
    // Whether the two optional switches are written: set from their presence when read, so that
    // a document read and written again keeps its set of keys. Not part of equality.
    bool encodesIgnoreSmallFixes = true;
    bool encodesKeyboardAutoCapitalizationEnabled = true;

    ManualExportImportMobileSettings() = default;
    // Version 1 and catalogue language codes (fallbacks "en" and "es"); writes every key.
    ManualExportImportMobileSettings(std::string_view sourceLanguageCode,
                                     std::string_view targetLanguageCode,
                                     bool autoApplyDictationPolish, bool ignoreSmallFixes,
                                     bool keyboardAutoCapitalizationEnabled);

    // A whole catalogue code, ignoring blanks around it and letter case; otherwise the fallback.
    static std::string normalizedLanguageCode(std::string_view code, std::string_view fallback);
    ManualExportImportMobileSettings normalized() const;

    bool operator==(const ManualExportImportMobileSettings& other) const;
};

OrderedJson toJson(const ManualExportImportMobileSettings& settings);
// Missing codes read as "en" and "es" and a missing "autoApplyDictationPolish" as false, also when
// null; a missing "ignoreSmallFixes" reads as false and a missing
// "keyboardAutoCapitalizationEnabled" as true, but either present as null fails. The stored
// "version" is not read: it is always 1.
void fromJson(const JsonReader& reader, ManualExportImportMobileSettings& settings);

struct ManualExportImportPayload {
    static constexpr std::size_t maximumVoiceHistoryRecords = 100;

    std::int64_t version = 1;
    Timestamp exportedAt{};
    // The sections present, in scope order; rebuilt by normalisation.
    std::vector<ManualExportImportScope> scopes;
    std::optional<ManualExportImportStyleProfile> styleProfile;
    std::optional<PersonalDictionaryDocument> personalDictionary;
    std::optional<ManualExportImportMobileSettings> mobileSettings;
    // An empty history is a present section.
    std::optional<std::vector<VoiceSessionMetadata>> voiceHistory;

    ManualExportImportPayload() = default;
    // A normalised payload; the scopes follow from the sections.
    ManualExportImportPayload(std::int64_t version, Timestamp exportedAt,
                              std::optional<ManualExportImportStyleProfile> styleProfile,
                              std::optional<PersonalDictionaryDocument> personalDictionary,
                              std::optional<ManualExportImportMobileSettings> mobileSettings,
                              std::optional<std::vector<VoiceSessionMetadata>> voiceHistory);

    ManualExportImportPayload normalized() const;
    // The 100 most recently ended records, latest first (by end, then start; ties keep their
    // order), each without its device-local members.
    static std::vector<VoiceSessionMetadata>
    normalizedVoiceHistory(std::vector<VoiceSessionMetadata> records);
    // The record without the cloud job id and the local file paths, raw audio not retained.
    static VoiceSessionMetadata sanitizedVoiceSession(VoiceSessionMetadata record);

    bool operator==(const ManualExportImportPayload&) const = default;
};

OrderedJson toJson(const ManualExportImportPayload& payload);
void fromJson(const JsonReader& reader, ManualExportImportPayload& payload);

// The bytes every settings archive hashes: compact JSON with the keys of every object sorted,
// dates in whole seconds, floats in their shortest exact form, "/" escaped or not as the archive
// says. Throws EncodingError for a number JSON cannot hold.
std::string settingsArchiveCanonicalJson(const OrderedJson& document, bool escapeSlash);
// SHA-256 as 64 lower-case hexadecimal digits.
std::string manualExportImportSHA256Hex(std::string_view bytes);

// Imports and sync records are outside input: larger documents are refused before parsing.
inline constexpr std::size_t kMaximumSettingsArchiveBytes = 16u << 20;

} // namespace murla
