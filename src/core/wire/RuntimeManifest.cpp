/*
 * Writes and reads the runtime manifest together with the notices nested in it. Both directions
 * use the same keys, and the notice pair handles the elements of the manifest's notices array.
 */
#include "core/wire/RuntimeManifest.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const RuntimeNotice& notice) {
    OrderedJson json = OrderedJson::object();
    json["id"] = notice.id.str();
    json["message"] = notice.message.str();
    putOptional(json, "severity", notice.severity);
    putOptional(json, "url", notice.url);
    return json;
}

// A notice with just an id and a message is complete; severity and url become empty optionals when
// absent.
void fromJson(const JsonReader& reader, RuntimeNotice& notice) {
    notice.id = reader.requireText("id");
    notice.message = reader.requireText("message");
    notice.severity = reader.optionalText("severity");
    notice.url = reader.optionalText("url");
}

OrderedJson toJson(const RuntimeManifestResponse& manifest) {
    OrderedJson json = OrderedJson::object();
    json["schema_version"] = manifest.schemaVersion;
    json["min_supported_app_version"] = manifest.minSupportedAppVersion.str();
    json["latest_app_version"] = manifest.latestAppVersion.str();
    json["disabled_features"] = jsonTextArray(manifest.disabledFeatures);
    json["notices"] = jsonArrayOf(manifest.notices);
    json["appcast_channels"] = jsonTextArray(manifest.appcastChannels);
    return json;
}

// All six keys are required, so a list with nothing in it must arrive as an empty array. The
// schema version is stored without being compared with a supported one.
void fromJson(const JsonReader& reader, RuntimeManifestResponse& manifest) {
    manifest.schemaVersion = reader.requireInt64("schema_version");
    manifest.minSupportedAppVersion = reader.requireText("min_supported_app_version");
    manifest.latestAppVersion = reader.requireText("latest_app_version");
    manifest.disabledFeatures = reader.requireTextArray("disabled_features");
    manifest.notices = reader.requireArray<RuntimeNotice>("notices");
    manifest.appcastChannels = reader.requireTextArray("appcast_channels");
}

} // namespace murla
