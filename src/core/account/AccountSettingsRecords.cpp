/*
 * Translates the account-settings messages to and from JSON, one pair of functions per type. The
 * larger types nest the smaller ones: a response holds a record, which holds the dictation
 * settings, and the PUT request reuses those settings. Each field is required when reading.
 */
#include "core/account/AccountSettingsRecords.hpp"

#include "base/Json.hpp"

namespace murla {

OrderedJson toJson(const AccountDictationSettings& settings) {
    OrderedJson json = OrderedJson::object();
    json["post_processing_mode"] = jsonEnum(settings.postProcessingMode);
    return json;
}

// The key is in snake case here, while the local cache entry uses "postProcessingMode", so the two
// JSON forms cannot be exchanged.
void fromJson(const JsonReader& reader, AccountDictationSettings& settings) {
    settings.postProcessingMode =
        reader.requireEnum<DictationPostProcessingMode>("post_processing_mode");
}

OrderedJson toJson(const AccountSettingsRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["revision"] = record.revision;
    json["dictation"] = toJson(record.dictation);
    return json;
}

// The revision is kept as received; unlike the cache entry, nothing here turns a negative one into
// 0.
void fromJson(const JsonReader& reader, AccountSettingsRecord& record) {
    record.revision = reader.requireInt64("revision");
    record.dictation = reader.require<AccountDictationSettings>("dictation");
}

OrderedJson toJson(const AccountSettingsResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["settings"] = toJson(response.settings);
    return json;
}

void fromJson(const JsonReader& reader, AccountSettingsResponse& response) {
    response.settings = reader.require<AccountSettingsRecord>("settings");
}

// Has no "settings" level, unlike the response. After reading revision 4, a writer sends 4 as
// "expected_revision", so that a change made in between is noticed.
OrderedJson toJson(const AccountSettingsPutRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["expected_revision"] = request.expectedRevision;
    json["dictation"] = toJson(request.dictation);
    return json;
}

void fromJson(const JsonReader& reader, AccountSettingsPutRequest& request) {
    request.expectedRevision = reader.requireInt64("expected_revision");
    request.dictation = reader.require<AccountDictationSettings>("dictation");
}

} // namespace murla
