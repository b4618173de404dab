/*
 * Tests the records exchanged with the sync server: which keys each needs, and that reading one
 * passes its envelope on without verifying it. Checking the envelope is a separate call to the
 * codec's validate, so a caller must make it before relying on the contents.
 */
#include "ArchiveFixtures.hpp"
#include "base/Json.hpp"

#include "core/archive/ServerSyncRecords.hpp"
#include "support/WireContract.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Encoding first lets the codec fill in the kind and hash, so the sample envelope is consistent
// until a test alters it.
MurlaServerSyncEnvelope sampleEnvelope() {
    const MurlaServerSyncSnapshot snapshot(1, 3, test::at("2026-03-02T08:00:00Z"), "laptop",
                                           test::samplePayload());
    return decodeJson<MurlaServerSyncEnvelope>(MurlaServerSyncCodec::encode(snapshot));
}

MurlaServerSyncSettingsRecord sampleRecord() {
    // The revision and device differ from those given to the snapshot, and "yesterday" shows that
    // the times are carried as plain text, not parsed.
    return {4, "phone", sampleEnvelope(), Text("2026-03-01T00:00:00.123Z"), Text("yesterday")};
}

std::string sample(const OrderedJson& document) {
    return encodeJson(document);
}

TEST(ServerSyncRecords, FollowTheWirePresenceRules) {
    test::expectWireContract<MurlaServerSyncSettingsRecord>(
        sample(toJson(sampleRecord())),
        {requiredKey("/revision"), requiredKey("/device_id"), requiredKey("/envelope"),
         requiredKey("/envelope/snapshot_sha256"), requiredKey("/envelope/snapshot/deviceID"),
         optionalKey("/created_at"), optionalKey("/updated_at")});
    test::expectWireContract<MurlaServerSyncGetResponse>(
        sample(toJson(MurlaServerSyncGetResponse{"user-1", sampleRecord()})),
        {requiredKey("/user_id"), optionalKey("/settings")});
    // Revision 0 and a user ID are given so that the sample contains both optional keys.
    test::expectWireContract<MurlaServerSyncPutRequest>(
        sample(toJson(MurlaServerSyncPutRequest{0, sampleEnvelope(), Text("dev")})),
        {optionalKey("/expected_revision"), requiredKey("/envelope"),
         optionalKey("/dev_unsafe_user_id")});
    test::expectWireContract<MurlaServerSyncPutResponse>(
        sample(toJson(MurlaServerSyncPutResponse{true, sampleRecord()})),
        {requiredKey("/ok"), requiredKey("/settings")});
}

TEST(ServerSyncRecords, CarryTheEnvelopeUncheckedAndCompareItByItsOwnEquality) {
    auto record = sampleRecord();
    // The hash, kind and revision are all altered, yet the record reads back equal; only validate
    // objects.
    record.envelope.snapshotSHA256 = std::string(64, 'f');
    record.envelope.kind = "murla.cloudkit_private_sync.v1";
    record.revision = 99; // not the snapshot's revision
    const auto read = decodeJson<MurlaServerSyncSettingsRecord>(encodeJson(toJson(record)));
    EXPECT_EQ(read, record);
    EXPECT_THROW(MurlaServerSyncCodec::validate(read.envelope), MurlaServerSyncArchiveError);

    auto withoutCreated = sampleRecord();
    withoutCreated.createdAt.reset();
    auto emptyCreated = sampleRecord();
    emptyCreated.createdAt = Text("");
    // A missing time and an empty one are different values.
    EXPECT_NE(withoutCreated, emptyCreated);

    EXPECT_EQ(test::jsonKeys(toJson(MurlaServerSyncPutRequest{std::nullopt, sampleEnvelope(), {}})),
              std::vector<std::string>{"envelope"});
    // Zero is a real revision and must be written; only an unset one leaves the key out.
    EXPECT_EQ(toJson(MurlaServerSyncPutRequest{0, sampleEnvelope(), {}})["expected_revision"], 0);
    EXPECT_EQ(test::jsonKeys(toJson(MurlaServerSyncGetResponse{"u", std::nullopt})),
              std::vector<std::string>{"user_id"});
}

} // namespace
} // namespace murla
