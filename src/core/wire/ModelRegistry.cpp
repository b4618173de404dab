/*
 * Encodes and decodes the model registry, a list of model entries with an optional signature. Both
 * directions work on the fixed keys named here, so other keys of a received document are not
 * carried into a re-encoded one, whose text may therefore differ from what was received. Each
 * decoder calls expectObject before it reads its first field.
 */
#include "core/wire/ModelRegistry.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

OrderedJson toJson(const ModelRegistryEntry& entry) {
    OrderedJson json = OrderedJson::object();
    json["id"] = entry.id.str();
    json["family"] = entry.family.str();
    json["role"] = entry.role.str();
    json["version"] = entry.version.str();
    json["url"] = entry.url.str();
    json["sha256"] = entry.sha256.str();
    json["size_bytes"] = entry.sizeBytes;
    putOptional(json, "ram_required_mb", entry.ramRequiredMB);
    return json;
}

// The four values are copied as text; no digest or signature is computed here.
OrderedJson toJson(const ModelRegistrySignature& signature) {
    OrderedJson json = OrderedJson::object();
    json["algorithm"] = signature.algorithm.str();
    json["key_id"] = signature.keyID.str();
    json["payload_sha256"] = signature.payloadSHA256.str();
    json["signature"] = signature.signature.str();
    return json;
}

OrderedJson toJson(const ModelRegistryResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["schema_version"] = response.schemaVersion;
    json["generated_at"] = response.generatedAt.str();
    // Assigned even for an empty list, since the decoder reads this key with requireArray.
    json["models"] = jsonArrayOf(response.models);
    putOptional(json, "signature", response.signature);
    return json;
}

void fromJson(const JsonReader& reader, ModelRegistryEntry& entry) {
    reader.expectObject();
    entry.id = reader.requireText("id");
    entry.family = reader.requireText("family");
    entry.role = reader.requireText("role");
    entry.version = reader.requireText("version");
    entry.url = reader.requireText("url");
    entry.sha256 = reader.requireText("sha256");
    entry.sizeBytes = reader.requireInt64("size_bytes");
    // The one optional field of an entry, so a model without this figure can be told apart from
    // one that states 0.
    entry.ramRequiredMB = reader.optionalInt64("ram_required_mb");
}

void fromJson(const JsonReader& reader, ModelRegistrySignature& signature) {
    reader.expectObject();
    signature.algorithm = reader.requireText("algorithm");
    signature.keyID = reader.requireText("key_id");
    signature.payloadSHA256 = reader.requireText("payload_sha256");
    signature.signature = reader.requireText("signature");
}

void fromJson(const JsonReader& reader, ModelRegistryResponse& response) {
    reader.expectObject();
    // The version is stored without a branch on it, so every schema version is decoded with the
    // same set of fields.
    response.schemaVersion = reader.requireInt64("schema_version");
    response.generatedAt = reader.requireText("generated_at");
    response.models = reader.requireArray<ModelRegistryEntry>("models");
    response.signature = reader.optional<ModelRegistrySignature>("signature");
}

} // namespace murla
