#pragma once

// What is installed on this machine: one record per model file, and the manifest that lists them.
// The manifest is the single source of truth; a model file that no record names is a stray.

#include "base/Dates.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

// Roles are plain text everywhere (records, registry entries, folder names); these two are the only
// ones the store accepts.
namespace LocalModelRole {
// GGUF text model run by llama.cpp; also the store's folder for such files.
inline constexpr std::string_view rewrite = "rewrite";
// Whisper model run by the transcription helper; also the store's folder for such files.
inline constexpr std::string_view transcribe = "transcribe";
} // namespace LocalModelRole

// Where the download manager remembers the user's chosen model of each role.
namespace LocalModelSelection {
inline constexpr std::string_view selectedRewriteModelIDUserDefaultsKey =
    "murla.localModels.selectedRewriteModelID";
inline constexpr std::string_view selectedTranscriptionModelIDUserDefaultsKey =
    "murla.localModels.selectedTranscriptionModelID";
} // namespace LocalModelSelection

struct LocalModelRecord {
    LocalModelRecord() = default;
    LocalModelRecord(Text id, Text family, Text role, Text version, Text sha256,
                     std::int64_t sizeBytes, std::optional<std::int64_t> ramRequiredMB,
                     Text relativePath, Timestamp downloadedAt,
                     std::optional<Timestamp> verifiedAt = {})
        : id(std::move(id)), family(std::move(family)), role(std::move(role)),
          version(std::move(version)), sha256(std::move(sha256)), sizeBytes(sizeBytes),
          ramRequiredMB(ramRequiredMB), relativePath(std::move(relativePath)),
          downloadedAt(downloadedAt), verifiedAt(verifiedAt) {}

    Text id;
    Text family;
    Text role; // "rewrite" or "transcribe"
    Text version;
    Text sha256; // as computed by the store when it recorded the file: 64 lower-case hex digits
    // The registry entry's size for a download; the file's size on disk for an import.
    std::int64_t sizeBytes = 0;
    std::optional<std::int64_t> ramRequiredMB; // absent for imported models
    Text relativePath;                         // role + "/" + file name, below the models folder
    Timestamp downloadedAt{};
    std::optional<Timestamp> verifiedAt;

    bool operator==(const LocalModelRecord&) const = default;
};

struct LocalModelManifest {
    // Never examined: a rewrite writes back whatever version the file carried.
    std::int64_t schemaVersion = 1;
    std::vector<LocalModelRecord> records; // newest installation first

    bool operator==(const LocalModelManifest&) const = default;
};

// camelCase keys; absent optionals are left out. Dates are written in whole seconds, so a record
// read back can differ from the one written by less than a second.
OrderedJson toJson(const LocalModelRecord& record);
OrderedJson toJson(const LocalModelManifest& manifest);
void fromJson(const JsonReader& reader, LocalModelRecord& record);
void fromJson(const JsonReader& reader, LocalModelManifest& manifest);

// The bytes of "manifest.json": pretty-printed with sorted keys.
std::string encodeManifest(const LocalModelManifest& manifest);
// Throws DecodingError; no partial manifest is ever produced.
LocalModelManifest decodeManifest(std::string_view data);

} // namespace murla
