#include "base/Json.hpp"
#include "core/api/AccountExportResponse.hpp"
#include "core/api/CloudVoiceHistory.hpp"
#include "core/archive/ArchiveFixtures.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

const std::string kSession =
    R"({"sessionID":"6B0D1C8E-2F5A-4C8B-9E7D-1A2B3C4D5E6F","startedAt":"2026-12-13T18:30:00Z",)"
    R"("endedAt":"2026-12-13T18:30:04Z","durationSeconds":4,"preciseDurationSeconds":3.25,)"
    R"("peakLevel":0.43,"averageLevel":0.12,"hadAudio":true,"audioActivity":{"kind":"usable",)"
    R"("durationSeconds":3.25,"peakLevel":0.43,"averageLevel":0.12,"voicedBufferCount":40,)"
    R"("totalBufferCount":52},"hitDurationCap":false,"hardDurationCapSeconds":300,)"
    R"("status":"completed","rawAudioRetained":false})";

TEST(AccountRecordsTest, ExportDocumentFollowsThePresenceRules) {
    const std::string sample =
        R"({"exported_at":"2026-12-13T18:30:00Z",)"
        R"("user":{"id":"u1","email":"a@b.test","created_at":"c","updated_at":"u","deleted_at":"d"},)"
        R"("entitlements":[{"id":"e1","kind":"pro","source":"stripe","status":"active",)"
        R"("starts_at":"s","ends_at":"e"}],)"
        R"("usage_counters":[{"id":"c1","period_start":"a","period_end":"b","cloud_edit_units":1,)"
        R"("cloud_voice_seconds":2,"cloud_voice_polish_units":3,"style_refinement_messages":4}],)"
        R"("voice_jobs":[{"id":"j1","status":"completed","duration_seconds":4,"byte_size":9,)"
        R"("object_key":"k","transcript":"t","polished_text":"p"}],)"
        R"("style_profiles":[{"id":"p1","name":"Work","profile":{"version":1,"dictionary":[]},)"
        R"("is_default":true,"revision":2}],)"
        R"("server_sync_settings":[)" +
        encodeJson(toJson(MurlaServerSyncSettingsRecord{
            4, "phone",
            decodeJson<MurlaServerSyncEnvelope>(
                MurlaServerSyncCodec::encode(MurlaServerSyncSnapshot(
                    1, 3, test::at("2026-03-02T08:00:00Z"), "laptop", test::samplePayload()))),
            Text("c"), Text("u")})) +
        R"(],"cloud_voice_history":[{"session_id":"s1","device_id":"d1","ended_at":"x","metadata":)" +
        kSession +
        R"(,"created_at":"c","updated_at":"u"}],)"
        R"("audit_events":[{"id":"a1","action":"export","target_type":"user","target_id":"u1",)"
        R"("created_at":"c"}]})";
    test::expectWireContract<AccountExportResponse>(
        sample, {requiredKey("/exported_at"),
                 requiredKey("/user"),
                 requiredKey("/entitlements"),
                 requiredKey("/usage_counters"),
                 requiredKey("/voice_jobs"),
                 optionalKey("/style_profiles"),
                 optionalKey("/server_sync_settings"),
                 requiredKey("/server_sync_settings/0/envelope"),
                 optionalKey("/cloud_voice_history"),
                 requiredKey("/audit_events"),
                 requiredKey("/user/id"),
                 optionalKey("/user/email"),
                 optionalKey("/user/deleted_at"),
                 requiredKey("/entitlements/0/status"),
                 optionalKey("/entitlements/0/ends_at"),
                 requiredKey("/usage_counters/0/cloud_voice_seconds"),
                 requiredKey("/voice_jobs/0/byte_size"),
                 optionalKey("/voice_jobs/0/transcript"),
                 requiredKey("/cloud_voice_history/0/ended_at"),
                 optionalKey("/cloud_voice_history/0/metadata"),
                 requiredKey("/cloud_voice_history/0/metadata/sessionID"),
                 requiredKey("/audit_events/0/action"),
                 optionalKey("/audit_events/0/target_id")});
}

TEST(AccountRecordsTest, VoiceHistoryRecordsNeedEveryKey) {
    test::expectWireContract<CloudVoiceHistoryPutRequest>(
        R"({"device_id":"d1","retention_days":30,"sessions":[)" + kSession + "]}",
        {requiredKey("/device_id"), requiredKey("/retention_days"), requiredKey("/sessions"),
         requiredKey("/sessions/0/endedAt")});
    test::expectWireContract<CloudVoiceHistoryResponse>(
        R"({"user_id":"u1","sessions":[],"count":0})",
        {requiredKey("/user_id"), requiredKey("/sessions"), requiredKey("/count")});
    test::expectWireContract<CloudVoiceHistoryPutResponse>(
        R"({"ok":true,"uploaded":1,"retained":1,"deleted_expired":0,"deleted_overflow":0,)"
        R"("sessions":[]})",
        {requiredKey("/ok"), requiredKey("/uploaded"), requiredKey("/retained"),
         requiredKey("/deleted_expired"), requiredKey("/deleted_overflow"),
         requiredKey("/sessions")});
    test::expectWireContract<CloudVoiceHistoryDeleteResponse>(
        R"({"ok":true,"deleted":0})", {requiredKey("/ok"), requiredKey("/deleted")});
    EXPECT_EQ(encodeJson(toJson(CloudVoiceHistoryPutRequest{"d", 7, {}})),
              R"({"device_id":"d","retention_days":7,"sessions":[]})");
}

} // namespace
} // namespace murla
