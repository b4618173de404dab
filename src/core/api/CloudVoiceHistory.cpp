/*
 * Converts the four bodies of the voice history resource between their C++ records and JSON. Each
 * toJson fills an object under snake_case keys and the matching fromJson reads the same keys back,
 * so a key renamed in one must be renamed in the other. The nested session lists are handed to the
 * coding of VoiceSessionMetadata, which has its own key style.
 */
#include "core/api/CloudVoiceHistory.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const CloudVoiceHistoryPutRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["device_id"] = request.deviceID.str();
    json["retention_days"] = request.retentionDays;
    json["sessions"] = jsonArrayOf(request.sessions);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceHistoryPutRequest& request) {
    // Fields are overwritten one by one, so when a later key fails to decode the earlier fields
    // have already changed. Discard the record after a failure.
    request.deviceID = reader.requireText("device_id");
    request.retentionDays = reader.requireInt64("retention_days");
    request.sessions = reader.requireArray<VoiceSessionMetadata>("sessions");
}

OrderedJson toJson(const CloudVoiceHistoryResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["user_id"] = response.userID.str();
    json["sessions"] = jsonArrayOf(response.sessions);
    // Written as held, not derived from the list: whoever fills the record sets both.
    json["count"] = response.count;
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceHistoryResponse& response) {
    response.userID = reader.requireText("user_id");
    response.sessions = reader.requireArray<VoiceSessionMetadata>("sessions");
    // Taken as sent, with no comparison against the number of sessions decoded above.
    response.count = reader.requireInt64("count");
}

OrderedJson toJson(const CloudVoiceHistoryPutResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["uploaded"] = response.uploaded;
    json["retained"] = response.retained;
    json["deleted_expired"] = response.deletedExpired;
    json["deleted_overflow"] = response.deletedOverflow;
    json["sessions"] = jsonArrayOf(response.sessions);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceHistoryPutResponse& response) {
    response.ok = reader.requireBool("ok");
    response.uploaded = reader.requireInt64("uploaded");
    response.retained = reader.requireInt64("retained");
    // The counters are read independently; nothing here checks that they agree with each other or
    // with the sessions.
    response.deletedExpired = reader.requireInt64("deleted_expired");
    response.deletedOverflow = reader.requireInt64("deleted_overflow");
    response.sessions = reader.requireArray<VoiceSessionMetadata>("sessions");
}

OrderedJson toJson(const CloudVoiceHistoryDeleteResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["deleted"] = response.deleted;
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceHistoryDeleteResponse& response) {
    response.ok = reader.requireBool("ok");
    response.deleted = reader.requireInt64("deleted");
}

} // namespace murla
