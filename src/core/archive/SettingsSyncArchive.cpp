#include "core/archive/SettingsSyncArchive.hpp"

#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include <algorithm>

namespace murla {

// ---- snapshot --------------------------------------------------------------------------------

template <class Format>
SettingsSyncSnapshot<Format>::SettingsSyncSnapshot(std::int64_t version_, std::int64_t revision_,
                                                   Timestamp modifiedAt_,
                                                   std::string_view deviceID_,
                                                   const ManualExportImportPayload& payload_)
    : version(version_), revision(revision_), modifiedAt(modifiedAt_), deviceID(deviceID_),
      payload(payload_) {
    *this = normalized();
}

template <class Format>
SettingsSyncSnapshot<Format> SettingsSyncSnapshot<Format>::normalized() const {
    SettingsSyncSnapshot result;
    result.version = version;
    result.revision = std::clamp<std::int64_t>(revision, 0, maximumRevision);
    result.modifiedAt = modifiedAt;
    result.deviceID = normalizedDeviceID(deviceID.view());
    result.payload = normalizedPayload(payload, modifiedAt);
    return result;
}

template <class Format>
std::string SettingsSyncSnapshot<Format>::normalizedDeviceID(std::string_view deviceID) {
    const std::string trimmed = unicode::trim(deviceID);
    if (trimmed.empty()) {
        return std::string(unknownDeviceID);
    }
    // Trimmed again after the cut, so that a second pass gives the same id (and the same hash).
    return unicode::trimEnd(unicode::graphemePrefix(trimmed, maximumDeviceIDCharacters));
}

template <class Format>
ManualExportImportPayload
SettingsSyncSnapshot<Format>::normalizedPayload(const ManualExportImportPayload& payload,
                                                Timestamp modifiedAt) {
    const ManualExportImportPayload normalized = payload.normalized();
    return ManualExportImportPayload(1, modifiedAt, normalized.styleProfile,
                                     normalized.personalDictionary, normalized.mobileSettings,
                                     std::nullopt);
}

template <class Format> OrderedJson toJson(const SettingsSyncSnapshot<Format>& snapshot) {
    OrderedJson json = OrderedJson::object();
    json["version"] = snapshot.version;
    json["revision"] = snapshot.revision;
    json["modifiedAt"] = jsonIso8601(snapshot.modifiedAt);
    json["deviceID"] = snapshot.deviceID.str();
    json["payload"] = toJson(snapshot.payload);
    return json;
}

template <class Format>
void fromJson(const JsonReader& reader, SettingsSyncSnapshot<Format>& snapshot) {
    snapshot.version = reader.requireInt64("version");
    snapshot.revision = reader.requireInt64("revision");
    snapshot.modifiedAt = reader.requireIso8601("modifiedAt");
    snapshot.deviceID = reader.requireText("deviceID");
    snapshot.payload = reader.require<ManualExportImportPayload>("payload");
}

// ---- envelope --------------------------------------------------------------------------------

template <class Format>
SettingsSyncEnvelope<Format>::SettingsSyncEnvelope(const SettingsSyncSnapshot<Format>& snapshot_,
                                                   std::string_view snapshotSHA256_)
    : snapshotSHA256(unicode::toLower(snapshotSHA256_)), snapshot(snapshot_.normalized()) {}

template <class Format> OrderedJson toJson(const SettingsSyncEnvelope<Format>& envelope) {
    OrderedJson json = OrderedJson::object();
    json["version"] = envelope.version;
    json["kind"] = envelope.kind.str();
    json["snapshot_sha256"] = envelope.snapshotSHA256.str();
    json["snapshot"] = toJson(envelope.snapshot);
    return json;
}

template <class Format>
void fromJson(const JsonReader& reader, SettingsSyncEnvelope<Format>& envelope) {
    envelope.version = reader.requireInt64("version");
    envelope.kind = reader.requireText("kind");
    envelope.snapshotSHA256 = reader.requireText("snapshot_sha256");
    envelope.snapshot = reader.require<SettingsSyncSnapshot<Format>>("snapshot");
}

// ---- errors ----------------------------------------------------------------------------------

template <class Format>
SettingsSyncArchiveError<Format>
SettingsSyncArchiveError<Format>::unsupportedEnvelope(std::int64_t version, std::string kind) {
    SettingsSyncArchiveError error(Case::unsupportedEnvelope);
    error.version_ = version;
    error.kind_ = std::move(kind);
    return error;
}

template <class Format>
SettingsSyncArchiveError<Format>
SettingsSyncArchiveError<Format>::unsupportedSnapshotVersion(std::int64_t version) {
    SettingsSyncArchiveError error(Case::unsupportedSnapshotVersion);
    error.version_ = version;
    return error;
}

template <class Format>
SettingsSyncArchiveError<Format>
SettingsSyncArchiveError<Format>::checksumMismatch(std::string expected, std::string actual) {
    SettingsSyncArchiveError error(Case::checksumMismatch);
    error.expected_ = std::move(expected);
    error.actual_ = std::move(actual);
    return error;
}

template <class Format>
SettingsSyncArchiveError<Format> SettingsSyncArchiveError<Format>::tooLarge(std::size_t size) {
    SettingsSyncArchiveError error(Case::tooLarge);
    error.size_ = size;
    return error;
}

template <class Format> const char* SettingsSyncArchiveError<Format>::what() const noexcept {
    switch (case_) {
    case Case::unsupportedEnvelope:
        return Format::unsupportedEnvelopeText.data();
    case Case::unsupportedSnapshotVersion:
        return Format::unsupportedSnapshotVersionText.data();
    case Case::checksumMismatch:
        return Format::checksumMismatchText.data();
    case Case::tooLarge:
        return Format::tooLargeText.data();
    }
    return Format::unsupportedEnvelopeText.data();
}

// ---- codec -----------------------------------------------------------------------------------

template <class Format>
std::string SettingsSyncCodec<Format>::canonicalJson(const Snapshot& snapshot) {
    return settingsArchiveCanonicalJson(toJson(snapshot), Format::escapeSlash);
}

template <class Format> std::string SettingsSyncCodec<Format>::encode(const Snapshot& snapshot) {
    const Snapshot normalized = snapshot.normalized();
    const Envelope envelope(normalized, manualExportImportSHA256Hex(canonicalJson(normalized)));
    return encodeJson(toJson(envelope),
                      {.escapeSlash = Format::escapeSlash, .sortKeys = true, .pretty = true});
}

template <class Format>
typename SettingsSyncCodec<Format>::Envelope
SettingsSyncCodec<Format>::decode(std::string_view bytes) {
    if (bytes.size() > kMaximumSettingsArchiveBytes) {
        throw Error::tooLarge(bytes.size());
    }
    return validate(decodeJson<Envelope>(bytes));
}

template <class Format>
typename SettingsSyncCodec<Format>::Envelope
SettingsSyncCodec<Format>::validate(const Envelope& envelope) {
    if (envelope.version != Envelope::currentVersion || envelope.kind.str() != Format::kind) {
        throw Error::unsupportedEnvelope(envelope.version, envelope.kind.str());
    }
    if (envelope.snapshot.version != Snapshot::currentVersion) {
        throw Error::unsupportedSnapshotVersion(envelope.snapshot.version);
    }
    const Snapshot normalized = envelope.snapshot.normalized();
    std::string actual = manualExportImportSHA256Hex(canonicalJson(normalized));
    std::string expected = unicode::toLower(envelope.snapshotSHA256.view());
    if (expected != actual) {
        throw Error::checksumMismatch(std::move(expected), std::move(actual));
    }
    return Envelope(normalized, actual);
}

#define MURLA_INSTANTIATE_SETTINGS_SYNC(Format)                                                    \
    template struct SettingsSyncSnapshot<Format>;                                                  \
    template struct SettingsSyncEnvelope<Format>;                                                  \
    template class SettingsSyncArchiveError<Format>;                                               \
    template struct SettingsSyncCodec<Format>;                                                     \
    template OrderedJson toJson(const SettingsSyncSnapshot<Format>&);                              \
    template void fromJson(const JsonReader&, SettingsSyncSnapshot<Format>&);                      \
    template OrderedJson toJson(const SettingsSyncEnvelope<Format>&);                              \
    template void fromJson(const JsonReader&, SettingsSyncEnvelope<Format>&);

MURLA_INSTANTIATE_SETTINGS_SYNC(CloudKitPrivateSyncFormat)
MURLA_INSTANTIATE_SETTINGS_SYNC(MurlaServerSyncFormat)

#undef MURLA_INSTANTIATE_SETTINGS_SYNC

} // namespace murla
