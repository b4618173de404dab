#include "core/archive/ManualExportImportArchive.hpp"

#include "base/JsonCoding.hpp"
#include "base/Unicode.hpp"

namespace murla {

// ---- envelope --------------------------------------------------------------------------------

ManualExportImportEnvelope::ManualExportImportEnvelope(const ManualExportImportPayload& payload_,
                                                       std::string_view payloadSHA256_)
    : payloadSHA256(unicode::toLower(payloadSHA256_)), payload(payload_.normalized()) {}

OrderedJson toJson(const ManualExportImportEnvelope& envelope) {
    OrderedJson json = OrderedJson::object();
    json["version"] = envelope.version;
    json["kind"] = envelope.kind.str();
    json["payload_sha256"] = envelope.payloadSHA256.str();
    json["payload"] = toJson(envelope.payload);
    return json;
}

void fromJson(const JsonReader& reader, ManualExportImportEnvelope& envelope) {
    envelope.version = reader.requireInt64("version");
    envelope.kind = reader.requireText("kind");
    envelope.payloadSHA256 = reader.requireText("payload_sha256");
    envelope.payload = reader.require<ManualExportImportPayload>("payload");
}

// ---- errors ----------------------------------------------------------------------------------

ManualExportImportError ManualExportImportError::unsupportedEnvelope(std::int64_t version,
                                                                     std::string kind) {
    ManualExportImportError error(Case::unsupportedEnvelope);
    error.version_ = version;
    error.kind_ = std::move(kind);
    return error;
}

ManualExportImportError ManualExportImportError::unsupportedPayloadVersion(std::int64_t version) {
    ManualExportImportError error(Case::unsupportedPayloadVersion);
    error.version_ = version;
    return error;
}

ManualExportImportError ManualExportImportError::checksumMismatch(std::string expected,
                                                                  std::string actual) {
    ManualExportImportError error(Case::checksumMismatch);
    error.expected_ = std::move(expected);
    error.actual_ = std::move(actual);
    return error;
}

ManualExportImportError ManualExportImportError::tooLarge(std::size_t size) {
    ManualExportImportError error(Case::tooLarge);
    error.size_ = size;
    return error;
}

std::string ManualExportImportError::userMessage() const {
    return what();
}

const char* ManualExportImportError::what() const noexcept {
    switch (case_) {
    case Case::unsupportedEnvelope:
        return "This Murla export file is not supported.";
    case Case::unsupportedPayloadVersion:
        return "This Murla export payload version is not supported.";
    case Case::checksumMismatch:
        return "This Murla export file failed its checksum validation.";
    case Case::tooLarge:
        return "This Murla export file is larger than 16 MB and was not read.";
    }
    return "This Murla export file is not supported.";
}

bool ManualExportImportError::operator==(const ManualExportImportError& other) const {
    return case_ == other.case_ && version_ == other.version_ && kind_ == other.kind_ &&
           expected_ == other.expected_ && actual_ == other.actual_ && size_ == other.size_;
}

// ---- codec -----------------------------------------------------------------------------------

std::string ManualExportImportCodec::canonicalJson(const ManualExportImportPayload& payload) {
    return settingsArchiveCanonicalJson(toJson(payload), /*escapeSlash=*/true);
}

std::string ManualExportImportCodec::encode(const ManualExportImportPayload& payload) {
    const ManualExportImportPayload normalized = payload.normalized();
    const std::string hash = manualExportImportSHA256Hex(canonicalJson(normalized));
    const ManualExportImportEnvelope envelope(normalized, hash);
    return encodeJson(toJson(envelope), {.escapeSlash = true, .sortKeys = true, .pretty = true});
}

ManualExportImportEnvelope ManualExportImportCodec::decode(std::string_view bytes) {
    if (bytes.size() > kMaximumSettingsArchiveBytes) {
        throw ManualExportImportError::tooLarge(bytes.size());
    }
    const auto stored = decodeJson<ManualExportImportEnvelope>(bytes);
    if (stored.version != ManualExportImportEnvelope::currentVersion ||
        stored.kind.str() != ManualExportImportEnvelope::currentKind) {
        throw ManualExportImportError::unsupportedEnvelope(stored.version, stored.kind.str());
    }
    if (stored.payload.version != 1) {
        throw ManualExportImportError::unsupportedPayloadVersion(stored.payload.version);
    }
    const ManualExportImportPayload normalized = stored.payload.normalized();
    std::string actual = manualExportImportSHA256Hex(canonicalJson(normalized));
    std::string expected = unicode::toLower(stored.payloadSHA256.view());
    if (expected != actual) {
        throw ManualExportImportError::checksumMismatch(std::move(expected), std::move(actual));
    }
    return ManualExportImportEnvelope(normalized, actual);
}

// ---- preview ---------------------------------------------------------------------------------

ManualExportImportPreview::ManualExportImportPreview(const ManualExportImportPayload& payload,
                                                     bool canImportVoiceHistory_)
    : canImportVoiceHistory(canImportVoiceHistory_) {
    const ManualExportImportPayload normalized = payload.normalized();
    scopes = normalized.scopes;
    hasStyleProfile = normalized.styleProfile.has_value();
    if (normalized.styleProfile) {
        styleProfileName = normalized.styleProfile->name;
    }
    if (normalized.personalDictionary) {
        preferredTermCount =
            static_cast<std::int64_t>(normalized.personalDictionary->preferredTerms.size());
        neverCorrectTermCount =
            static_cast<std::int64_t>(normalized.personalDictionary->neverCorrectTerms.size());
    }
    if (normalized.voiceHistory) {
        archiveVoiceHistoryCount = static_cast<std::int64_t>(normalized.voiceHistory->size());
    }
    if (archiveVoiceHistoryCount > 0 && !canImportVoiceHistory) {
        voiceHistorySkippedReason = Text(voiceHistorySkippedText);
    }
}

OrderedJson toJson(const ManualExportImportPreview& preview) {
    OrderedJson json = OrderedJson::object();
    json["scopes"] = jsonScopes(preview.scopes);
    putOptional(json, "styleProfileName", preview.styleProfileName);
    json["hasStyleProfile"] = preview.hasStyleProfile;
    json["preferredTermCount"] = preview.preferredTermCount;
    json["neverCorrectTermCount"] = preview.neverCorrectTermCount;
    json["archiveVoiceHistoryCount"] = preview.archiveVoiceHistoryCount;
    json["canImportVoiceHistory"] = preview.canImportVoiceHistory;
    putOptional(json, "voiceHistorySkippedReason", preview.voiceHistorySkippedReason);
    return json;
}

void fromJson(const JsonReader& reader, ManualExportImportPreview& preview) {
    preview.scopes = requireScopes(reader, "scopes");
    preview.styleProfileName = reader.optionalText("styleProfileName");
    preview.hasStyleProfile = reader.requireBool("hasStyleProfile");
    preview.preferredTermCount = reader.requireInt64("preferredTermCount");
    preview.neverCorrectTermCount = reader.requireInt64("neverCorrectTermCount");
    preview.archiveVoiceHistoryCount = reader.requireInt64("archiveVoiceHistoryCount");
    preview.canImportVoiceHistory = reader.requireBool("canImportVoiceHistory");
    preview.voiceHistorySkippedReason = reader.optionalText("voiceHistorySkippedReason");
}

} // namespace murla
