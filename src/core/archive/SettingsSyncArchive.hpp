#pragma once

// The three checksummed settings archives, built from one template: the manual export file (the
// settings payload itself), the iCloud record and the server-sync record (the payload as a
// snapshot with revision, modification time and writing device). Each is a versioned envelope that
// carries the SHA-256 of its normalised content's canonical JSON; they differ only in kind, key
// names, messages and whether "/" is escaped in the JSON. They are distinct types, and nothing
// converts one into another.
//
// A snapshot's payload never holds voice history: normalisation rebuilds it from the style
// profile, dictionary and mobile settings, with version 1 and the snapshot's time as its export
// time.

#include "base/Dates.hpp"
#include "core/archive/ManualExportImportPayload.hpp"

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace murla {

template <class Format> struct SettingsSyncSnapshot;

// The content and its hash under the names of each format.
struct ManualExportFields {
    Text payloadSHA256;
    ManualExportImportPayload payload;

    ManualExportImportPayload& content() { return payload; }
    const ManualExportImportPayload& content() const { return payload; }
    Text& contentSHA256() { return payloadSHA256; }
    const Text& contentSHA256() const { return payloadSHA256; }

    bool operator==(const ManualExportFields&) const = default;
};

template <class Format> struct SettingsSyncFields {
    Text snapshotSHA256;
    SettingsSyncSnapshot<Format> snapshot;

    SettingsSyncSnapshot<Format>& content() { return snapshot; }
    const SettingsSyncSnapshot<Format>& content() const { return snapshot; }
    Text& contentSHA256() { return snapshotSHA256; }
    const Text& contentSHA256() const { return snapshotSHA256; }

    bool operator==(const SettingsSyncFields&) const = default;
};

struct ManualExportFormat {
    using Content = ManualExportImportPayload;
    template <class Format> using Fields = ManualExportFields;
    static constexpr std::string_view kind = "murla.manual_export.v1";
    static constexpr std::string_view contentKey = "payload";
    static constexpr std::string_view contentSHA256Key = "payload_sha256";
    static constexpr bool escapeSlash = true;
    static constexpr std::string_view unsupportedEnvelopeText =
        "This Murla export file is not supported.";
    static constexpr std::string_view unsupportedContentVersionText =
        "This Murla export payload version is not supported.";
    static constexpr std::string_view checksumMismatchText =
        "This Murla export file failed its checksum validation.";
    static constexpr std::string_view tooLargeText =
        "This Murla export file is larger than 16 MB and was not read.";
};

struct CloudKitPrivateSyncFormat {
    using Content = SettingsSyncSnapshot<CloudKitPrivateSyncFormat>;
    template <class Format> using Fields = SettingsSyncFields<Format>;
    static constexpr std::string_view contentKey = "snapshot";
    static constexpr std::string_view contentSHA256Key = "snapshot_sha256";
    static constexpr std::string_view kind = "murla.cloudkit_private_sync.v1";
    static constexpr bool escapeSlash = true;
    static constexpr std::string_view unsupportedEnvelopeText =
        "This Murla iCloud sync record is not supported.";
    static constexpr std::string_view unsupportedContentVersionText =
        "This Murla iCloud sync snapshot version is not supported.";
    static constexpr std::string_view checksumMismatchText =
        "This Murla iCloud sync record failed checksum validation.";
    static constexpr std::string_view tooLargeText =
        "This Murla iCloud sync record is larger than 16 MB and was not read.";
};

struct MurlaServerSyncFormat {
    using Content = SettingsSyncSnapshot<MurlaServerSyncFormat>;
    template <class Format> using Fields = SettingsSyncFields<Format>;
    static constexpr std::string_view contentKey = "snapshot";
    static constexpr std::string_view contentSHA256Key = "snapshot_sha256";
    static constexpr std::string_view kind = "murla.server_sync.v1";
    static constexpr bool escapeSlash = false;
    static constexpr std::string_view unsupportedEnvelopeText =
        "This Murla server sync record is not supported.";
    static constexpr std::string_view unsupportedContentVersionText =
        "This Murla server sync snapshot version is not supported.";
    static constexpr std::string_view checksumMismatchText =
        "This Murla server sync record failed checksum validation.";
    static constexpr std::string_view tooLargeText =
        "This Murla server sync record is larger than 16 MB and was not read.";
};

template <class Format> struct SettingsSyncSnapshot {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::int64_t maximumRevision = 1'000'000'000;
    static constexpr std::size_t maximumDeviceIDCharacters = 160;
    static constexpr std::string_view unknownDeviceID = "unknown-device";

    std::int64_t version = currentVersion;
    std::int64_t revision = 0;
    Timestamp modifiedAt{};
    Text deviceID;
    ManualExportImportPayload payload;

    // Decoding fills a default value as stored.
    SettingsSyncSnapshot() = default;
    // Keeps the version and time; clamps the revision, normalises the device id and the payload.
    SettingsSyncSnapshot(std::int64_t version, std::int64_t revision, Timestamp modifiedAt,
                         std::string_view deviceID, const ManualExportImportPayload& payload);

    // The version is kept as it is.
    SettingsSyncSnapshot normalized() const;
    // Trimmed; "unknown-device" when blank; at most 160 characters, without a trailing blank.
    static std::string normalizedDeviceID(std::string_view deviceID);
    static ManualExportImportPayload normalizedPayload(const ManualExportImportPayload& payload,
                                                       Timestamp modifiedAt);

    bool operator==(const SettingsSyncSnapshot&) const = default;
};

template <class Format> struct SettingsArchiveEnvelope : Format::template Fields<Format> {
    using Content = typename Format::Content;
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view currentKind = Format::kind;

    std::int64_t version = currentVersion;
    Text kind{currentKind};

    // Decoding fills a default value as stored.
    SettingsArchiveEnvelope() = default;
    // The current version and kind, the hash lower-cased, the content normalised; the hash is
    // not checked.
    SettingsArchiveEnvelope(const Content& content, std::string_view contentSHA256);

    bool operator==(const SettingsArchiveEnvelope&) const = default;
};

template <class Format> using SettingsSyncEnvelope = SettingsArchiveEnvelope<Format>;

template <class Format> OrderedJson toJson(const SettingsSyncSnapshot<Format>& snapshot);
template <class Format>
void fromJson(const JsonReader& reader, SettingsSyncSnapshot<Format>& snapshot);
template <class Format> OrderedJson toJson(const SettingsArchiveEnvelope<Format>& envelope);
template <class Format>
void fromJson(const JsonReader& reader, SettingsArchiveEnvelope<Format>& envelope);

template <class Format> class SettingsArchiveError : public std::exception {
public:
    enum class Case {
        unsupportedEnvelope,
        unsupportedContentVersion,
        checksumMismatch,
        tooLarge,
        // The content's name in each format.
        unsupportedPayloadVersion = unsupportedContentVersion,
        unsupportedSnapshotVersion = unsupportedContentVersion,
    };

    static SettingsArchiveError unsupportedEnvelope(std::int64_t version, std::string kind);
    static SettingsArchiveError unsupportedContentVersion(std::int64_t version);
    static SettingsArchiveError unsupportedPayloadVersion(std::int64_t version) {
        return unsupportedContentVersion(version);
    }
    static SettingsArchiveError unsupportedSnapshotVersion(std::int64_t version) {
        return unsupportedContentVersion(version);
    }
    // `expected`: the stored hash lower-cased; `actual`: the hash computed from the content.
    static SettingsArchiveError checksumMismatch(std::string expected, std::string actual);
    static SettingsArchiveError tooLarge(std::size_t size);

    Case errorCase() const { return case_; }
    // The version of the envelope or of its content.
    std::int64_t version() const { return version_; }
    const std::string& kind() const { return kind_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    std::size_t size() const { return size_; }

    std::string userMessage() const { return what(); }
    const char* what() const noexcept override;

    bool operator==(const SettingsArchiveError& other) const {
        return case_ == other.case_ && version_ == other.version_ && kind_ == other.kind_ &&
               expected_ == other.expected_ && actual_ == other.actual_ && size_ == other.size_;
    }

private:
    explicit SettingsArchiveError(Case errorCase) : case_(errorCase) {}

    Case case_;
    std::int64_t version_ = 0;
    std::string kind_;
    std::string expected_;
    std::string actual_;
    std::size_t size_ = 0;
};

template <class Format> using SettingsSyncArchiveError = SettingsArchiveError<Format>;

template <class Format> struct SettingsArchiveCodec {
    using Content = typename Format::Content;
    using Snapshot = Content; // the sync records' name for their content
    using Envelope = SettingsArchiveEnvelope<Format>;
    using Error = SettingsArchiveError<Format>;

    // The envelope of the normalised content, pretty-printed with sorted keys. The content's
    // version is not checked. Throws EncodingError for a number JSON cannot hold.
    static std::string encode(const Content& content);
    // Size, JSON (DecodingError), then validate().
    static Envelope decode(std::string_view bytes);
    // Checks, in this order, the envelope's version and kind, the content's version and the
    // checksum over the normalised content; returns the envelope rebuilt from the normalised
    // content and the recomputed hash.
    static Envelope validate(const Envelope& envelope);
    // The canonical bytes of the content as the checksum covers them (normalise first).
    static std::string canonicalJson(const Content& content);
};

template <class Format> using SettingsSyncCodec = SettingsArchiveCodec<Format>;

using CloudKitPrivateSyncSnapshot = SettingsSyncSnapshot<CloudKitPrivateSyncFormat>;
using CloudKitPrivateSyncEnvelope = SettingsSyncEnvelope<CloudKitPrivateSyncFormat>;
using CloudKitPrivateSyncArchiveError = SettingsSyncArchiveError<CloudKitPrivateSyncFormat>;
using CloudKitPrivateSyncCodec = SettingsSyncCodec<CloudKitPrivateSyncFormat>;

using MurlaServerSyncSnapshot = SettingsSyncSnapshot<MurlaServerSyncFormat>;
using MurlaServerSyncEnvelope = SettingsSyncEnvelope<MurlaServerSyncFormat>;
using MurlaServerSyncArchiveError = SettingsSyncArchiveError<MurlaServerSyncFormat>;
using MurlaServerSyncCodec = SettingsSyncCodec<MurlaServerSyncFormat>;

extern template struct SettingsArchiveEnvelope<ManualExportFormat>;
extern template class SettingsArchiveError<ManualExportFormat>;
extern template struct SettingsArchiveCodec<ManualExportFormat>;
extern template struct SettingsSyncSnapshot<CloudKitPrivateSyncFormat>;
extern template struct SettingsArchiveEnvelope<CloudKitPrivateSyncFormat>;
extern template class SettingsArchiveError<CloudKitPrivateSyncFormat>;
extern template struct SettingsArchiveCodec<CloudKitPrivateSyncFormat>;
extern template struct SettingsSyncSnapshot<MurlaServerSyncFormat>;
extern template struct SettingsArchiveEnvelope<MurlaServerSyncFormat>;
extern template class SettingsArchiveError<MurlaServerSyncFormat>;
extern template struct SettingsArchiveCodec<MurlaServerSyncFormat>;

} // namespace murla
