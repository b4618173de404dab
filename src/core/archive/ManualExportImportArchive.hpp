#pragma once

// The manual export file: the settings payload in a versioned envelope with the SHA-256 of the
// normalised payload's canonical JSON, and the preview of a file's contents before an import.

#include "core/archive/ManualExportImportPayload.hpp"
#include "core/archive/SettingsSyncArchive.hpp"

#include <string>
#include <string_view>

namespace murla {

// The envelope holds `payload` and `payloadSHA256`; decoding checks, in this order, the size, the
// JSON (DecodingError), the envelope's version and kind, the payload's version and the checksum.
using ManualExportImportEnvelope = SettingsArchiveEnvelope<ManualExportFormat>;
using ManualExportImportError = SettingsArchiveError<ManualExportFormat>;
using ManualExportImportCodec = SettingsArchiveCodec<ManualExportFormat>;

struct ManualExportImportPreview {
    static constexpr std::string_view voiceHistorySkippedText =
        "Turn on encrypted voice metadata before importing voice history.";

    std::vector<ManualExportImportScope> scopes;
    std::optional<Text> styleProfileName;
    bool hasStyleProfile = false;
    std::int64_t preferredTermCount = 0;
    std::int64_t neverCorrectTermCount = 0;
    std::int64_t archiveVoiceHistoryCount = 0;
    bool canImportVoiceHistory = false;
    std::optional<Text> voiceHistorySkippedReason;

    ManualExportImportPreview() = default;
    // Counts what the normalised payload holds.
    ManualExportImportPreview(const ManualExportImportPayload& payload, bool canImportVoiceHistory);

    bool operator==(const ManualExportImportPreview&) const = default;
};

OrderedJson toJson(const ManualExportImportPreview& preview);
void fromJson(const JsonReader& reader, ManualExportImportPreview& preview);

} // namespace murla
