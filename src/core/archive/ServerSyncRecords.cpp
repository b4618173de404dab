/*
 * Converts the settings-sync records between their structs and JSON. The pairs of functions nest:
 * both responses go through the settings record's pair, and that record and the PUT request hand
 * the envelope to the pair in SettingsSyncArchive.cpp. Values pass through as they stand, with no
 * normalising or hashing on the way.
 */
#include "core/archive/ServerSyncRecords.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const MurlaServerSyncSettingsRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["revision"] = record.revision;
    json["device_id"] = record.deviceID.str();
    json["envelope"] = toJson(record.envelope);
    putOptional(json, "created_at", record.createdAt);
    putOptional(json, "updated_at", record.updatedAt);
    return json;
}

void fromJson(const JsonReader& reader, MurlaServerSyncSettingsRecord& record) {
    // Taken as stored, without the clamp that a snapshot's own revision gets in
    // SettingsSyncSnapshot::normalized.
    record.revision = reader.requireInt64("revision");
    record.deviceID = reader.requireText("device_id");
    record.envelope = reader.require<MurlaServerSyncEnvelope>("envelope");
    record.createdAt = reader.optionalText("created_at");
    record.updatedAt = reader.optionalText("updated_at");
}

OrderedJson toJson(const MurlaServerSyncGetResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["user_id"] = response.userID.str();
    putOptional(json, "settings", response.settings);
    return json;
}

void fromJson(const JsonReader& reader, MurlaServerSyncGetResponse& response) {
    response.userID = reader.requireText("user_id");
    response.settings = reader.optional<MurlaServerSyncSettingsRecord>("settings");
}

OrderedJson toJson(const MurlaServerSyncPutRequest& request) {
    OrderedJson json = OrderedJson::object();
    // An expected revision of 0 is a value and is written; only an empty optional leaves the key
    // out.
    putOptional(json, "expected_revision", request.expectedRevision);
    json["envelope"] = toJson(request.envelope);
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    return json;
}

void fromJson(const JsonReader& reader, MurlaServerSyncPutRequest& request) {
    request.expectedRevision = reader.optionalInt64("expected_revision");
    request.envelope = reader.require<MurlaServerSyncEnvelope>("envelope");
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
}

OrderedJson toJson(const MurlaServerSyncPutResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["settings"] = toJson(response.settings);
    return json;
}

void fromJson(const JsonReader& reader, MurlaServerSyncPutResponse& response) {
    response.ok = reader.requireBool("ok");
    // Required whatever "ok" says: a body with "ok" false and no settings record fails the read.
    response.settings = reader.require<MurlaServerSyncSettingsRecord>("settings");
}

} // namespace murla
