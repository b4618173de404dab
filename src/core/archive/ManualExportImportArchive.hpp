#pragma once

// The manual export file: the settings payload in a versioned envelope with the SHA-256 of the
// normalised payload's canonical JSON, and the preview of a file's contents before an import.

#include "core/archive/ManualExportImportPayload.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace murla {

struct ManualExportImportEnvelope {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view currentKind = "murla.manual_export.v1";

    std::int64_t version = currentVersion;
    Text kind{currentKind};
    Text payloadSHA256;
    ManualExportImportPayload payload;

    // Decoding fills a default value as stored.
    ManualExportImportEnvelope() = default;
    // The current version and kind, the hash lower-cased and the payload normalised; the hash is
    // not checked.
    ManualExportImportEnvelope(const ManualExportImportPayload& payload,
                               std::string_view payloadSHA256);

    bool operator==(const ManualExportImportEnvelope&) const = default;
};

OrderedJson toJson(const ManualExportImportEnvelope& envelope);
void fromJson(const JsonReader& reader, ManualExportImportEnvelope& envelope);

class ManualExportImportError : public std::exception {
public:
    enum class Case { unsupportedEnvelope, unsupportedPayloadVersion, checksumMismatch, tooLarge };

    static ManualExportImportError unsupportedEnvelope(std::int64_t version, std::string kind);
    static ManualExportImportError unsupportedPayloadVersion(std::int64_t version);
    // `expected`: the file's hash lower-cased; `actual`: the hash computed on reading.
    static ManualExportImportError checksumMismatch(std::string expected, std::string actual);
    static ManualExportImportError tooLarge(std::size_t size);

    Case errorCase() const { return case_; }
    // The version of the envelope or of the payload.
    std::int64_t version() const { return version_; }
    const std::string& kind() const { return kind_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    std::size_t size() const { return size_; }

    std::string userMessage() const;
    const char* what() const noexcept override;

    bool operator==(const ManualExportImportError&) const;

private:
    explicit ManualExportImportError(Case errorCase) : case_(errorCase) {}

    Case case_;
    std::int64_t version_ = 0;
    std::string kind_;
    std::string expected_;
    std::string actual_;
    std::size_t size_ = 0;
};

struct ManualExportImportCodec {
    // The export file: the envelope of the normalised payload, pretty-printed with sorted keys.
    // Throws EncodingError for a number JSON cannot hold.
    static std::string encode(const ManualExportImportPayload& payload);
    // Checks, in this order, the size, the JSON (DecodingError), the envelope's version and kind,
    // the payload's version and the checksum; returns the envelope rebuilt from the normalised
    // payload and the recomputed hash.
    static ManualExportImportEnvelope decode(std::string_view bytes);
    // The canonical bytes of a payload as the checksum covers them (normalise first).
    static std::string canonicalJson(const ManualExportImportPayload& payload);
};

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
