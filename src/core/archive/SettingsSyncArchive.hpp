#pragma once

// The two settings-sync records: the settings payload as a snapshot (revision, modification time,
// writing device) in a versioned envelope that carries the SHA-256 of the normalised snapshot's
// canonical JSON. The iCloud record and the server-sync record share every rule but their kind,
// their messages and whether "/" is escaped in the JSON; they are distinct types built from one
// template, and nothing converts one into the other.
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

struct CloudKitPrivateSyncFormat {
    static constexpr std::string_view kind = "murla.cloudkit_private_sync.v1";
    static constexpr bool escapeSlash = true;
    static constexpr std::string_view unsupportedEnvelopeText =
        "This Murla iCloud sync record is not supported.";
    static constexpr std::string_view unsupportedSnapshotVersionText =
        "This Murla iCloud sync snapshot version is not supported.";
    static constexpr std::string_view checksumMismatchText =
        "This Murla iCloud sync record failed checksum validation.";
    static constexpr std::string_view tooLargeText =
        "This Murla iCloud sync record is larger than 16 MB and was not read.";
};

struct MurlaServerSyncFormat {
    static constexpr std::string_view kind = "murla.server_sync.v1";
    static constexpr bool escapeSlash = false;
    static constexpr std::string_view unsupportedEnvelopeText =
        "This Murla server sync record is not supported.";
    static constexpr std::string_view unsupportedSnapshotVersionText =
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

template <class Format> struct SettingsSyncEnvelope {
    static constexpr std::int64_t currentVersion = 1;
    static constexpr std::string_view currentKind = Format::kind;

    std::int64_t version = currentVersion;
    Text kind{currentKind};
    Text snapshotSHA256;
    SettingsSyncSnapshot<Format> snapshot;

    SettingsSyncEnvelope() = default;
    // The current version and kind, the hash lower-cased, the snapshot normalised; the hash is
    // not checked.
    SettingsSyncEnvelope(const SettingsSyncSnapshot<Format>& snapshot,
                         std::string_view snapshotSHA256);

    bool operator==(const SettingsSyncEnvelope&) const = default;
};

template <class Format> OrderedJson toJson(const SettingsSyncSnapshot<Format>& snapshot);
template <class Format>
void fromJson(const JsonReader& reader, SettingsSyncSnapshot<Format>& snapshot);
template <class Format> OrderedJson toJson(const SettingsSyncEnvelope<Format>& envelope);
template <class Format>
void fromJson(const JsonReader& reader, SettingsSyncEnvelope<Format>& envelope);

template <class Format> class SettingsSyncArchiveError : public std::exception {
public:
    enum class Case { unsupportedEnvelope, unsupportedSnapshotVersion, checksumMismatch, tooLarge };

    static SettingsSyncArchiveError unsupportedEnvelope(std::int64_t version, std::string kind);
    static SettingsSyncArchiveError unsupportedSnapshotVersion(std::int64_t version);
    // `expected`: the stored hash lower-cased; `actual`: the hash computed from the record.
    static SettingsSyncArchiveError checksumMismatch(std::string expected, std::string actual);
    static SettingsSyncArchiveError tooLarge(std::size_t size);

    Case errorCase() const { return case_; }
    // The version of the envelope or of the snapshot.
    std::int64_t version() const { return version_; }
    const std::string& kind() const { return kind_; }
    const std::string& expected() const { return expected_; }
    const std::string& actual() const { return actual_; }
    std::size_t size() const { return size_; }

    std::string userMessage() const { return what(); }
    const char* what() const noexcept override;

    bool operator==(const SettingsSyncArchiveError& other) const {
        return case_ == other.case_ && version_ == other.version_ && kind_ == other.kind_ &&
               expected_ == other.expected_ && actual_ == other.actual_ && size_ == other.size_;
    }

private:
    explicit SettingsSyncArchiveError(Case errorCase) : case_(errorCase) {}

    Case case_;
    std::int64_t version_ = 0;
    std::string kind_;
    std::string expected_;
    std::string actual_;
    std::size_t size_ = 0;
};

template <class Format> struct SettingsSyncCodec {
    using Snapshot = SettingsSyncSnapshot<Format>;
    using Envelope = SettingsSyncEnvelope<Format>;
    using Error = SettingsSyncArchiveError<Format>;

    // The envelope of the normalised snapshot, pretty-printed with sorted keys. The snapshot's
    // version is not checked. Throws EncodingError for a number JSON cannot hold.
    static std::string encode(const Snapshot& snapshot);
    // Size, JSON (DecodingError), then validate().
    static Envelope decode(std::string_view bytes);
    // Checks, in this order, the envelope's version and kind, the snapshot's version and the
    // checksum over the normalised snapshot; returns the envelope rebuilt from the normalised
    // snapshot and the recomputed hash.
    static Envelope validate(const Envelope& envelope);
    // The canonical bytes of a snapshot as the checksum covers them (normalise first).
    static std::string canonicalJson(const Snapshot& snapshot);
};

using CloudKitPrivateSyncSnapshot = SettingsSyncSnapshot<CloudKitPrivateSyncFormat>;
using CloudKitPrivateSyncEnvelope = SettingsSyncEnvelope<CloudKitPrivateSyncFormat>;
using CloudKitPrivateSyncArchiveError = SettingsSyncArchiveError<CloudKitPrivateSyncFormat>;
using CloudKitPrivateSyncCodec = SettingsSyncCodec<CloudKitPrivateSyncFormat>;

using MurlaServerSyncSnapshot = SettingsSyncSnapshot<MurlaServerSyncFormat>;
using MurlaServerSyncEnvelope = SettingsSyncEnvelope<MurlaServerSyncFormat>;
using MurlaServerSyncArchiveError = SettingsSyncArchiveError<MurlaServerSyncFormat>;
using MurlaServerSyncCodec = SettingsSyncCodec<MurlaServerSyncFormat>;

extern template struct SettingsSyncSnapshot<CloudKitPrivateSyncFormat>;
extern template struct SettingsSyncEnvelope<CloudKitPrivateSyncFormat>;
extern template class SettingsSyncArchiveError<CloudKitPrivateSyncFormat>;
extern template struct SettingsSyncCodec<CloudKitPrivateSyncFormat>;
extern template struct SettingsSyncSnapshot<MurlaServerSyncFormat>;
extern template struct SettingsSyncEnvelope<MurlaServerSyncFormat>;
extern template class SettingsSyncArchiveError<MurlaServerSyncFormat>;
extern template struct SettingsSyncCodec<MurlaServerSyncFormat>;

} // namespace murla
