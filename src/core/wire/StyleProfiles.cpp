/*
 * Writes and reads the bodies for listing and storing style profiles. The profile text itself is
 * left to the StyleProfileDocument overloads, and a summary wraps it with its id, revision and
 * default flag. The list response and the store response both reuse the summary pair.
 */
#include "core/wire/StyleProfiles.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const StyleProfileSummary& summary) {
    OrderedJson json = OrderedJson::object();
    json["id"] = summary.id.str();
    json["name"] = summary.name.str();
    json["profile"] = toJson(summary.profile);
    json["is_default"] = summary.isDefault;
    json["revision"] = summary.revision;
    putOptional(json, "created_at", summary.createdAt);
    putOptional(json, "updated_at", summary.updatedAt);
    return json;
}

// Both timestamps may be absent, but the revision may not.
void fromJson(const JsonReader& reader, StyleProfileSummary& summary) {
    summary.id = reader.requireText("id");
    summary.name = reader.requireText("name");
    summary.profile = reader.require<StyleProfileDocument>("profile");
    summary.isDefault = reader.requireBool("is_default");
    summary.revision = reader.requireInt64("revision");
    summary.createdAt = reader.optionalText("created_at");
    summary.updatedAt = reader.optionalText("updated_at");
}

OrderedJson toJson(const StyleProfilesResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["user_id"] = response.userID.str();
    json["profiles"] = jsonArrayOf(response.profiles);
    return json;
}

void fromJson(const JsonReader& reader, StyleProfilesResponse& response) {
    response.userID = reader.requireText("user_id");
    response.profiles = reader.requireArray<StyleProfileSummary>("profiles");
}

// The body holds no profile id, because the id is part of the request path. Here "profile" is the
// bare document, whereas in the store response the same key holds a full summary.
OrderedJson toJson(const StyleProfilePutRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["name"] = request.name.str();
    json["profile"] = toJson(request.profile);
    // Absent and zero differ here: an expected revision of 0 is still written. Likewise is_default
    // has three states, so an explicit false is sent and only an unset value is left out.
    putOptional(json, "expected_revision", request.expectedRevision);
    putOptional(json, "is_default", request.isDefault);
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    return json;
}

void fromJson(const JsonReader& reader, StyleProfilePutRequest& request) {
    request.name = reader.requireText("name");
    request.profile = reader.require<StyleProfileDocument>("profile");
    request.expectedRevision = reader.optionalInt64("expected_revision");
    request.isDefault = reader.optionalBool("is_default");
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
}

OrderedJson toJson(const StyleProfilePutResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["profile"] = toJson(response.profile);
    return json;
}

// The nested summary is required whatever the value of ok, so a response with ok false must carry
// one too.
void fromJson(const JsonReader& reader, StyleProfilePutResponse& response) {
    response.ok = reader.requireBool("ok");
    response.profile = reader.require<StyleProfileSummary>("profile");
}

} // namespace murla
