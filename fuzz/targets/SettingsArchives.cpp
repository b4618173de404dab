// The settings archives: the manual export file, the iCloud record and the server-sync record.
// The first byte picks the codec, the rest is the file. Promises: a file is refused only with
// the JSON reader's error or the archive's own; an accepted file, written again from what it
// gave, is accepted again with the same result (normalisation is idempotent).

#include "FuzzTarget.hpp"
#include "base/Json.hpp"

#include "core/archive/ManualExportImportArchive.hpp"
#include "core/archive/SettingsSyncArchive.hpp"

namespace {

using murla::fuzz::require;

void manualExport(std::string_view bytes) {
    murla::ManualExportImportEnvelope envelope;
    try {
        envelope = murla::ManualExportImportCodec::decode(bytes);
    } catch (const murla::DecodingError&) {
        return;
    } catch (const murla::ManualExportImportError&) {
        return;
    }
    const auto again = murla::ManualExportImportCodec::decode(
        murla::ManualExportImportCodec::encode(envelope.payload));
    require(again == envelope, "an imported file exports to a file that imports the same");
}

template <class Codec> void syncRecord(std::string_view bytes) {
    typename Codec::Envelope envelope;
    try {
        envelope = Codec::decode(bytes);
    } catch (const murla::DecodingError&) {
        return;
    } catch (const typename Codec::Error&) {
        return;
    }
    require(Codec::decode(Codec::encode(envelope.snapshot)) == envelope,
            "an accepted record writes to a record that reads the same");
}

} // namespace

MURLA_FUZZ_TARGET(SettingsArchives) {
    if (data.empty()) {
        return;
    }
    const std::string_view bytes = murla::fuzz::asText(data.subspan(1));
    switch (data[0] % 3) {
    case 0:
        manualExport(bytes);
        break;
    case 1:
        syncRecord<murla::CloudKitPrivateSyncCodec>(bytes);
        break;
    default:
        syncRecord<murla::MurlaServerSyncCodec>(bytes);
        break;
    }
}
