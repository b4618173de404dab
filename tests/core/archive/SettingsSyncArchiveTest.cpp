/*
 * Checks the codec that turns a settings snapshot into a hashed JSON record and back, with the
 * shared rules run once for the iCloud format and once for the server format. The snapshot
 * constructor normalises its input, encode wraps the result in an envelope with a SHA-256 of its
 * canonical text, and decode checks the envelope, then the snapshot version, then the hash. Most
 * tests alter an encoded document and compare the exact error. The last one sets the two formats
 * side by side, because their hashes part once a slash is written.
 */
#include "ArchiveFixtures.hpp"
#include "base/Json.hpp"

#include "base/Unicode.hpp"
#include "core/archive/SettingsSyncArchive.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::at;
using test::samplePayload;

// The iCloud record and the server-sync record share every rule but kind, messages and slashes.
template <class Format> class SettingsSyncArchiveTest : public ::testing::Test {
protected:
    using Codec = SettingsSyncCodec<Format>;
    using Snapshot = SettingsSyncSnapshot<Format>;
    using Envelope = SettingsSyncEnvelope<Format>;
    using Error = SettingsSyncArchiveError<Format>;

    // The device ID has blanks and a line break around it on purpose: the constructor stores it as
    // laptop-1, and later tests rely on that form.
    static Snapshot sample(std::int64_t version = 1) {
        return Snapshot(version, 7, at("2026-03-02T08:00:00Z"), " laptop-1 \n", samplePayload());
    }

    static OrderedJson encoded(const Snapshot& snapshot = sample()) {
        return parseJson(Codec::encode(snapshot));
    }

    // Only the codec's own error type is caught, so a DecodingError leaves this helper and fails
    // the calling test. The value returned after ADD_FAILURE merely satisfies the return type; the
    // recorded failure is what counts.
    static Error decodeError(const OrderedJson& document) {
        try {
            Codec::decode(encodeJson(document));
        } catch (const Error& error) {
            return error;
        }
        ADD_FAILURE() << "the record was accepted";
        return Error::tooLarge(0);
    }
};

using Formats = ::testing::Types<CloudKitPrivateSyncFormat, MurlaServerSyncFormat>;
TYPED_TEST_SUITE(SettingsSyncArchiveTest, Formats);

TYPED_TEST(SettingsSyncArchiveTest, NormalisesTheSnapshot) {
    using Snapshot = typename TestFixture::Snapshot;
    const auto modified = at("2026-03-02T08:00:00Z");
    struct Case {
        std::int64_t revision;
        std::string deviceID;
        std::int64_t expectedRevision;
        std::string expectedDeviceID;
    };
    const std::string longID(200, 'd');
    // The ID is trimmed again after the cut: 159 letters, two blanks and "tail" make 165
    // characters, the first 160 end in a blank, and dropping that leaves 159 letters.
    const std::string cutOnBlank = std::string(159, 'd') + "  tail";
    // Revisions are clamped to the range 0 to 1'000'000'000, and an ID with nothing left after
    // trimming becomes unknown-device.
    const std::vector<Case> cases{
        {-1, "", 0, "unknown-device"},
        {1'000'000'001, " \n\t", 1'000'000'000, "unknown-device"},
        {1'000'000'000, " laptop \n", 1'000'000'000, "laptop"},
        {5, longID, 5, std::string(160, 'd')},
        {5, cutOnBlank, 5, std::string(159, 'd')},
        {5, std::string(170, 'x') + "e\u0301", 5, std::string(160, 'x')},
    };
    for (const auto& c : cases) {
        const Snapshot snapshot(1, c.revision, modified, c.deviceID, ManualExportImportPayload());
        EXPECT_EQ(snapshot.revision, c.expectedRevision);
        EXPECT_EQ(snapshot.deviceID, c.expectedDeviceID);
        // Normalising twice must change nothing, because the checksum is taken over the normalised
        // form.
        EXPECT_EQ(snapshot.normalized(), snapshot);
    }
    std::string marks;
    // Each round adds one grapheme made of two code points and three UTF-8 bytes. A limit that
    // counted code points would keep only 80 graphemes, and one that counted bytes fewer still.
    for (int i = 0; i < 170; ++i) {
        marks += "e\u0301";
    }
    EXPECT_EQ(unicode::graphemeCount(Snapshot::normalizedDeviceID(marks)), 160u);

    // The payload loses its voice history and takes the snapshot's time and version 1.
    auto payload = samplePayload();
    // Payload and snapshot versions are separate: the payload's 9 is replaced, while the snapshot
    // keeps the 2 it is given.
    payload.version = 9;
    const Snapshot snapshot(2, 1, modified, "d", payload);
    EXPECT_EQ(snapshot.version, 2);
    EXPECT_FALSE(snapshot.payload.voiceHistory);
    EXPECT_EQ(snapshot.payload.version, 1);
    EXPECT_EQ(snapshot.payload.exportedAt, modified);
    EXPECT_EQ(snapshot.payload.scopes, (std::vector{ManualExportImportScope::styleProfile,
                                                    ManualExportImportScope::personalDictionary,
                                                    ManualExportImportScope::mobileSettings}));
}

TYPED_TEST(SettingsSyncArchiveTest, EncodesASortedEnvelopeThatDecodesToTheNormalisedSnapshot) {
    const OrderedJson document = TestFixture::encoded();
    EXPECT_EQ(test::jsonKeys(document),
              (std::vector<std::string>{"kind", "snapshot", "snapshot_sha256", "version"}));
    EXPECT_EQ(
        test::jsonKeys(document["snapshot"]),
        (std::vector<std::string>{"deviceID", "modifiedAt", "payload", "revision", "version"}));
    EXPECT_EQ(document["kind"], std::string(TypeParam::kind));
    const auto envelope = TestFixture::Codec::decode(encodeJson(document));
    EXPECT_EQ(envelope.snapshot, TestFixture::sample());
    EXPECT_EQ(envelope.snapshotSHA256, document["snapshot_sha256"].get<std::string>());
    EXPECT_EQ(TestFixture::Codec::validate(envelope), envelope);

    // A time with a fraction is written without it.
    auto fractional = TestFixture::sample();
    // The field is changed after construction. The 250 milliseconds do not reach the text, so the
    // decoded time is 08:00:00 again and the two snapshots differ.
    fractional.modifiedAt += std::chrono::milliseconds(250);
    EXPECT_NE(TestFixture::Codec::decode(TestFixture::Codec::encode(fractional)).snapshot,
              fractional);
}

TYPED_TEST(SettingsSyncArchiveTest, ChecksInOrderEnvelopeThenSnapshotVersionThenChecksum) {
    using Error = typename TestFixture::Error;
    const OrderedJson original = TestFixture::encoded();
    const std::string stored = original["snapshot_sha256"];

    // Both versions are wrong here and the hash is stale as well. The error names envelope version
    // 2, which shows that the envelope is judged first.
    OrderedJson document = original;
    document["version"] = 2;
    document["snapshot"]["version"] = 5;
    EXPECT_EQ(TestFixture::decodeError(document),
              Error::unsupportedEnvelope(2, std::string(TypeParam::kind)));

    // The other format's kind is put in while the envelope version stays 1, so the kind alone
    // makes the codec refuse the record.
    const std::string otherKind = TypeParam::kind == CloudKitPrivateSyncFormat::kind
                                      ? "murla.server_sync.v1"
                                      : "murla.cloudkit_private_sync.v1";
    document = original;
    document["kind"] = otherKind;
    EXPECT_EQ(TestFixture::decodeError(document), Error::unsupportedEnvelope(1, otherKind));

    // Version 2 encodes, and only decoding refuses it, before looking at the hash.
    document = TestFixture::encoded(TestFixture::sample(2));
    document["snapshot_sha256"] = "bad";
    EXPECT_EQ(TestFixture::decodeError(document), Error::unsupportedSnapshotVersion(2));

    // The hash is compared without trimming. The error holds the recorded hash first and the
    // computed one second, so the padding stays visible in it.
    for (const std::string& padded : {" " + stored, stored + "\n"}) {
        document = original;
        document["snapshot_sha256"] = padded;
        EXPECT_EQ(TestFixture::decodeError(document), Error::checksumMismatch(padded, stored));
    }

    document = original;
    // The error gives the recorded hash in lower case, so case is folded before the comparison and
    // only the changed name causes the mismatch.
    document["snapshot_sha256"] = unicode::toUpper(stored);
    document["snapshot"]["payload"]["styleProfile"]["name"] = "Changed";
    // Decoding the snapshot by itself avoids the envelope checks and yields the value from which
    // the expected computed hash is built.
    auto changed = decodeJson<typename TestFixture::Snapshot>(encodeJson(document["snapshot"]));
    const auto error = TestFixture::decodeError(document);
    EXPECT_EQ(error, Error::checksumMismatch(
                         stored, manualExportImportSHA256Hex(
                                     TestFixture::Codec::canonicalJson(changed.normalized()))));
    EXPECT_EQ(std::string(error.what()), std::string(TypeParam::checksumMismatchText));

    document = original;
    document.erase("snapshot_sha256");
    // A record without a hash is malformed rather than mismatched. It raises DecodingError, which
    // decodeError would not catch.
    EXPECT_THROW(TestFixture::Codec::decode(encodeJson(document)), DecodingError);
}

TYPED_TEST(SettingsSyncArchiveTest, AcceptsUpperCaseHashesAndStoredFormsThatNormaliseAlike) {
    OrderedJson document = TestFixture::encoded();
    const std::string stored = document["snapshot_sha256"];
    document["snapshot_sha256"] = unicode::toUpper(stored);
    // The extra blanks change the stored text but not the hash, because decode normalises the
    // snapshot before hashing it. Hashing the raw text would refuse this record.
    document["snapshot"]["deviceID"] = "  laptop-1\n";
    document["snapshot"]["revision"] = 7;
    const auto envelope = TestFixture::Codec::decode(encodeJson(document));
    EXPECT_EQ(envelope.snapshotSHA256, stored);
    EXPECT_EQ(envelope.snapshot.deviceID, "laptop-1");
}

TEST(SettingsSyncArchive, TheTwoRecordsHashAlikeExactlyWhenNoSlashIsWritten) {
    // Only the canonical text of the snapshot is hashed here, not the envelope, so the differing
    // kinds play no part in the result.
    const auto hashes = [](const ManualExportImportPayload& payload) {
        const auto modified = at("2026-03-02T08:00:00Z");
        const CloudKitPrivateSyncSnapshot iCloud(1, 1, modified, "device", payload);
        const MurlaServerSyncSnapshot server(1, 1, modified, "device", payload);
        return std::pair{
            manualExportImportSHA256Hex(CloudKitPrivateSyncCodec::canonicalJson(iCloud)),
            manualExportImportSHA256Hex(MurlaServerSyncCodec::canonicalJson(server))};
    };
    auto withSlash = samplePayload();
    const auto [iCloudHash, serverHash] = hashes(withSlash);
    EXPECT_NE(iCloudHash, serverHash);
    EXPECT_NE(MurlaServerSyncCodec::encode(
                  MurlaServerSyncSnapshot(1, 1, at("2026-03-02T08:00:00Z"), "device", withSlash))
                  .find("\"Work / Email\""),
              std::string::npos);

    auto withoutSlash = samplePayload();
    // A new name is enough only while the rest of the sample payload holds no slash; adding one
    // there would make the two hashes differ again.
    withoutSlash.styleProfile->name = "Work";
    const auto [a, b] = hashes(withoutSlash);
    EXPECT_EQ(a, b);
}

} // namespace
} // namespace murla
