#include "core/models/LocalModelRecord.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const LocalModelRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["id"] = record.id.str();
    json["family"] = record.family.str();
    json["role"] = record.role.str();
    json["version"] = record.version.str();
    json["sha256"] = record.sha256.str();
    json["sizeBytes"] = record.sizeBytes;
    putOptional(json, "ramRequiredMB", record.ramRequiredMB);
    json["relativePath"] = record.relativePath.str();
    json["downloadedAt"] = jsonIso8601(record.downloadedAt);
    if (record.verifiedAt) {
        json["verifiedAt"] = jsonIso8601(*record.verifiedAt);
    }
    return json;
}

OrderedJson toJson(const LocalModelManifest& manifest) {
    OrderedJson json = OrderedJson::object();
    json["records"] = jsonArrayOf(manifest.records);
    json["schemaVersion"] = manifest.schemaVersion;
    return json;
}

void fromJson(const JsonReader& reader, LocalModelRecord& record) {
    reader.expectObject();
    record.id = reader.requireText("id");
    record.family = reader.requireText("family");
    record.role = reader.requireText("role");
    record.version = reader.requireText("version");
    record.sha256 = reader.requireText("sha256");
    record.sizeBytes = reader.requireInt64("sizeBytes");
    record.ramRequiredMB = reader.optionalInt64("ramRequiredMB");
    record.relativePath = reader.requireText("relativePath");
    record.downloadedAt = reader.requireIso8601("downloadedAt");
    record.verifiedAt = reader.optionalIso8601("verifiedAt");
}

void fromJson(const JsonReader& reader, LocalModelManifest& manifest) {
    reader.expectObject();
    manifest.schemaVersion = reader.requireInt64("schemaVersion");
    manifest.records = reader.requireArray<LocalModelRecord>("records");
}

std::string encodeManifest(const LocalModelManifest& manifest) {
    return encodeJson(toJson(manifest), JsonEncodeOptions{.sortKeys = true, .pretty = true});
}

LocalModelManifest decodeManifest(std::string_view data) {
    return decodeJson<LocalModelManifest>(data);
}

} // namespace murla
