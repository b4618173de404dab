/*
 * Builds and checks the hashed JSON envelopes of the manual export, CloudKit and server-sync
 * formats; the Format parameter supplies the keys, kind, error texts and slash escaping. Encoding
 * normalises the content, hashes its canonical JSON and writes both into an envelope. Decoding
 * checks the size, parses the values as stored, then normalises and hashes again to compare with
 * the stored checksum. Both directions must therefore share the same normalisation and
 * canonicalJson. The two sync formats wrap the payload in a snapshot with a revision, a time and a
 * device id.
 */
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
    // Filled field by field from a default-constructed snapshot: the constructor with arguments
    // calls normalized() itself, so using it here would recurse without end.
    SettingsSyncSnapshot result;
    // The version is carried over unchanged, so a snapshot built with version 2 is encoded as 2
    // and then refused by validate.
    result.version = version;
    // A revision of -5 becomes 0. The hash covers the clamped number, so a checksum taken over -5
    // would not match.
    result.revision = std::clamp<std::int64_t>(revision, 0, maximumRevision);
    result.modifiedAt = modifiedAt;
    result.deviceID = normalizedDeviceID(deviceID.view());
    result.payload = normalizedPayload(payload, modifiedAt);
    return result;
}

template <class Format>
std::string SettingsSyncSnapshot<Format>::normalizedDeviceID(std::string_view deviceID) {
    // Trimmed before the cut so that leading blanks don't use up the limit. With a limit of 4, "
    // abc def" would become "abc def", then "abc " and finally "abc".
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
    // The snapshot's time replaces the payload's own export time and the voice history is left
    // out, so payloads that differ only in these give the same content and hash. The constructor
    // rebuilds the scopes from the three sections passed on.
    return ManualExportImportPayload(1, modifiedAt, normalized.styleProfile,
                                     normalized.personalDictionary, normalized.mobileSettings,
                                     std::nullopt);
}

template <class Format> OrderedJson toJson(const SettingsSyncSnapshot<Format>& snapshot) {
    // The order of insertion affects neither the hash nor the encoded archive, since canonicalJson
    // and encode both sort the keys.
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
SettingsArchiveEnvelope<Format>::SettingsArchiveEnvelope(const Content& content_,
                                                         std::string_view contentSHA256_) {
    // The checksum is stored as given apart from letter case, not computed here: the caller must
    // have hashed the normalised form of this content. Version and kind keep their defaults.
    this->contentSHA256() = Text(unicode::toLower(contentSHA256_));
    this->content() = content_.normalized();
}

template <class Format> OrderedJson toJson(const SettingsArchiveEnvelope<Format>& envelope) {
    OrderedJson json = OrderedJson::object();
    json["version"] = envelope.version;
    json["kind"] = envelope.kind.str();
    json[std::string(Format::contentSHA256Key)] = envelope.contentSHA256().str();
    json[std::string(Format::contentKey)] = toJson(envelope.content());
    return json;
}

template <class Format>
void fromJson(const JsonReader& reader, SettingsArchiveEnvelope<Format>& envelope) {
    // Everything is kept as stored for validate to judge. The content is parsed before the version
    // is looked at, so an envelope of another version whose content doesn't parse fails in the
    // reader, not as unsupportedEnvelope.
    envelope.version = reader.requireInt64("version");
    envelope.kind = reader.requireText("kind");
    envelope.contentSHA256() = reader.requireText(std::string(Format::contentSHA256Key));
    envelope.content() = reader.require<typename Format::Content>(std::string(Format::contentKey));
}

// ---- errors ----------------------------------------------------------------------------------

template <class Format>
SettingsArchiveError<Format> SettingsArchiveError<Format>::unsupportedEnvelope(std::int64_t version,
                                                                               std::string kind) {
    // Each factory sets the case and only the values that belong to it; the others stay at their
    // defaults.
    SettingsArchiveError error(Case::unsupportedEnvelope);
    error.version_ = version;
    error.kind_ = std::move(kind);
    return error;
}

template <class Format>
SettingsArchiveError<Format>
SettingsArchiveError<Format>::unsupportedContentVersion(std::int64_t version) {
    SettingsArchiveError error(Case::unsupportedContentVersion);
    error.version_ = version;
    return error;
}

template <class Format>
SettingsArchiveError<Format> SettingsArchiveError<Format>::checksumMismatch(std::string expected,
                                                                            std::string actual) {
    SettingsArchiveError error(Case::checksumMismatch);
    error.expected_ = std::move(expected);
    error.actual_ = std::move(actual);
    return error;
}

template <class Format>
SettingsArchiveError<Format> SettingsArchiveError<Format>::tooLarge(std::size_t size) {
    SettingsArchiveError error(Case::tooLarge);
    error.size_ = size;
    return error;
}

template <class Format> const char* SettingsArchiveError<Format>::what() const noexcept {
    // The texts are returned as C strings through data(), so each Format text must be
    // null-terminated and outlive the error, as a view of a whole string literal does.
    switch (case_) {
    case Case::unsupportedEnvelope:
        return Format::unsupportedEnvelopeText.data();
    case Case::unsupportedContentVersion:
        return Format::unsupportedContentVersionText.data();
    case Case::checksumMismatch:
        return Format::checksumMismatchText.data();
    case Case::tooLarge:
        return Format::tooLargeText.data();
    }
    // Reached only if case_ holds a value outside the four above.
    return Format::unsupportedEnvelopeText.data();
}

// ---- codec -----------------------------------------------------------------------------------

template <class Format>
std::string SettingsArchiveCodec<Format>::canonicalJson(const Content& content) {
    // Does not normalise, so callers pass normalised content. Any change to the content's JSON or
    // to escapeSlash changes the hash and makes archives already written fail validate.
    return settingsArchiveCanonicalJson(toJson(content), Format::escapeSlash);
}

template <class Format> std::string SettingsArchiveCodec<Format>::encode(const Content& content) {
    const Content normalized = content.normalized();
    // The envelope normalises the content once more, which must change nothing, or the written
    // content would no longer fit the hash just taken. The hash covers the compact content alone,
    // not the envelope's version, kind or pretty layout.
    const Envelope envelope(normalized, manualExportImportSHA256Hex(canonicalJson(normalized)));
    return encodeJson(toJson(envelope),
                      {.escapeSlash = Format::escapeSlash, .sortKeys = true, .pretty = true});
}

template <class Format>
typename SettingsArchiveCodec<Format>::Envelope
SettingsArchiveCodec<Format>::decode(std::string_view bytes) {
    // The limit is 16 * 1,048,576 = 16,777,216 bytes: a document of exactly that size is still
    // parsed, one byte more throws.
    if (bytes.size() > kMaximumSettingsArchiveBytes) {
        throw Error::tooLarge(bytes.size());
    }
    return validate(decodeJson<Envelope>(bytes));
}

template <class Format>
typename SettingsArchiveCodec<Format>::Envelope
SettingsArchiveCodec<Format>::validate(const Envelope& envelope) {
    if (envelope.version != Envelope::currentVersion || envelope.kind.str() != Format::kind) {
        throw Error::unsupportedEnvelope(envelope.version, envelope.kind.str());
    }
    // Both contents are at version 1.
    if (envelope.content().version != 1) {
        throw Error::unsupportedContentVersion(envelope.content().version);
    }
    // Hashing the parsed and normalised content, not the received bytes, makes key order and
    // whitespace irrelevant. A snapshot's device id stored as " abc " hashes like "abc", while a
    // change that survives normalising gives a mismatch.
    const Content normalized = envelope.content().normalized();
    std::string actual = manualExportImportSHA256Hex(canonicalJson(normalized));
    // Lower-cased because the computed digest is lower case, so a checksum stored in capitals
    // still matches.
    std::string expected = unicode::toLower(envelope.contentSHA256().view());
    if (expected != actual) {
        throw Error::checksumMismatch(std::move(expected), std::move(actual));
    }
    // Callers get the normalised content and the recomputed hash, not the envelope as it was read.
    return Envelope(normalized, actual);
}

// The template bodies are visible only in this source file, so a format must be instantiated here
// for other files to link against it. The free functions need lines of their own because
// instantiating the class doesn't cover them.
#define MURLA_INSTANTIATE_SETTINGS_ARCHIVE(Format)                                                 \
    template struct SettingsArchiveEnvelope<Format>;                                               \
    template class SettingsArchiveError<Format>;                                                   \
    template struct SettingsArchiveCodec<Format>;                                                  \
    template OrderedJson toJson(const SettingsArchiveEnvelope<Format>&);                           \
    template void fromJson(const JsonReader&, SettingsArchiveEnvelope<Format>&);

// For formats whose content is a snapshot: adds the snapshot and its JSON pair to the archive set.
#define MURLA_INSTANTIATE_SETTINGS_SYNC(Format)                                                    \
    template struct SettingsSyncSnapshot<Format>;                                                  \
    template OrderedJson toJson(const SettingsSyncSnapshot<Format>&);                              \
    template void fromJson(const JsonReader&, SettingsSyncSnapshot<Format>&);                      \
    MURLA_INSTANTIATE_SETTINGS_ARCHIVE(Format)

// The manual export carries the payload itself, without a snapshot, so it takes the archive set
// alone.
MURLA_INSTANTIATE_SETTINGS_ARCHIVE(ManualExportFormat)
MURLA_INSTANTIATE_SETTINGS_SYNC(CloudKitPrivateSyncFormat)
MURLA_INSTANTIATE_SETTINGS_SYNC(MurlaServerSyncFormat)

#undef MURLA_INSTANTIATE_SETTINGS_SYNC
#undef MURLA_INSTANTIATE_SETTINGS_ARCHIVE

} // namespace murla
