// Every normaliser is idempotent and every document we write reads back: over the sample and a
// few hundred generated documents, normalising twice equals normalising once, and each codec's
// output decodes to the normalised value with the same checksum.

#include "ArchiveFixtures.hpp"
#include "base/Json.hpp"

#include "core/archive/ManualExportImportArchive.hpp"
#include "core/archive/SettingsSyncArchive.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

constexpr int kGeneratedDocuments = 200;

template <class Codec>
void expectSnapshotRoundTrip(const ManualExportImportPayload& payload,
                             test::PayloadGenerator& generate, int document) {
    using Snapshot = typename Codec::Snapshot;
    const Snapshot snapshot(1,
                            static_cast<std::int64_t>(generate.pick(3'000'000'000)) - 1'000'000'000,
                            payload.exportedAt, generate.text(), payload);
    ASSERT_EQ(snapshot.normalized(), snapshot) << "document " << document;
    const std::string bytes = Codec::encode(snapshot);
    typename Codec::Envelope envelope;
    ASSERT_NO_THROW(envelope = Codec::decode(bytes)) << "document " << document;
    EXPECT_EQ(envelope.snapshot, snapshot) << "document " << document;
    EXPECT_EQ(envelope.snapshotSHA256, parseJson(bytes)["snapshot_sha256"].get<std::string>());
}

TEST(SettingsArchiveRoundTrip, NormalisedDocumentsStayPutAndEveryExportImports) {
    test::PayloadGenerator generate(20261213);
    std::vector<ManualExportImportPayload> payloads{test::samplePayload()};
    for (int i = 0; i < kGeneratedDocuments; ++i) {
        payloads.push_back(generate.payload());
    }
    for (std::size_t i = 0; i < payloads.size(); ++i) {
        const int document = static_cast<int>(i);
        const auto once = payloads[i].normalized();
        ASSERT_EQ(once.normalized(), once) << "document " << document;
        ASSERT_EQ(toJson(once.normalized()), toJson(once)) << "document " << document;

        const std::string file = ManualExportImportCodec::encode(payloads[i]);
        ManualExportImportEnvelope envelope;
        ASSERT_NO_THROW(envelope = ManualExportImportCodec::decode(file))
            << "document " << document;
        // Whole seconds survive the file; compare with the export time cut the same way.
        auto expected = once;
        expected.exportedAt = *parseIso8601Strict(formatIso8601(once.exportedAt));
        EXPECT_EQ(envelope.payload, expected) << "document " << document;

        expectSnapshotRoundTrip<CloudKitPrivateSyncCodec>(expected, generate, document);
        expectSnapshotRoundTrip<MurlaServerSyncCodec>(expected, generate, document);
    }
}

} // namespace
} // namespace murla
