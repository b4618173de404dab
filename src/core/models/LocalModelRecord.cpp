/*
 * Turns installed-model records and their manifest into JSON and back. Writing has two routes, a
 * document built in memory and a direct stream of text, and both walk a record through eachMember,
 * with a small functor deciding where each value goes. Reading is separate and names its keys
 * itself, so a new field has to be added both to eachMember and to the reader.
 */
#include "core/models/LocalModelRecord.hpp"

#include "base/JsonCoding.hpp"
#include "base/JsonWriter.hpp"

namespace murla {

namespace {

// Every member of a record under its key, in the sorted order the manifest is written in; absent
// optionals are left out. The one list behind both the document and the manifest's writer.
template <class Put> void eachMember(const LocalModelRecord& record, Put&& put) {
    put("downloadedAt", record.downloadedAt);
    put("family", record.family);
    put("id", record.id);
    // A record without this figure goes straight from "id" to "relativePath"; no null is written.
    if (record.ramRequiredMB) {
        put("ramRequiredMB", *record.ramRequiredMB);
    }
    put("relativePath", record.relativePath);
    put("role", record.role);
    put("sha256", record.sha256);
    put("sizeBytes", record.sizeBytes);
    if (record.verifiedAt) {
        put("verifiedAt", *record.verifiedAt);
    }
    put("version", record.version);
}

// The overloads pick the JSON form from the member's type: text and integers go in as they are,
// timestamps as ISO 8601 strings.
struct PutInDocument {
    OrderedJson& json;
    void operator()(const char* key, const Text& value) const { json[key] = value.str(); }
    void operator()(const char* key, std::int64_t value) const { json[key] = value; }
    void operator()(const char* key, Timestamp value) const { json[key] = jsonIso8601(value); }
};

// The writer takes a key and then its value, so each overload has to make both calls in that
// order.
struct PutInWriter {
    JsonWriter& out;
    void operator()(const char* key, const Text& value) const {
        out.key(key);
        out.string(value.view());
    }
    void operator()(const char* key, std::int64_t value) const {
        out.key(key);
        out.integer(value);
    }
    void operator()(const char* key, Timestamp value) const {
        out.key(key);
        out.string(formatIso8601(value));
    }
};

} // namespace

OrderedJson toJson(const LocalModelRecord& record) {
    OrderedJson json = OrderedJson::object();
    eachMember(record, PutInDocument{json});
    return json;
}

OrderedJson toJson(const LocalModelManifest& manifest) {
    OrderedJson json = OrderedJson::object();
    json["records"] = jsonArrayOf(manifest.records);
    json["schemaVersion"] = manifest.schemaVersion;
    return json;
}

// The two optional reads match the two members eachMember may leave out; a missing key elsewhere
// is an error.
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

// Written member by member rather than through toJson: the same bytes, without building and
// tearing down a document of every record.
std::string encodeManifest(const LocalModelManifest& manifest) {
    JsonWriter out(JsonEncodeOptions{.sortKeys = true, .pretty = true});
    out.beginObject();
    out.key("records");
    out.beginArray();
    for (const auto& record : manifest.records) {
        out.beginObject();
        eachMember(record, PutInWriter{out});
        out.endObject();
    }
    out.endArray();
    // Follows "records" to keep the keys sorted, the same order toJson uses for the manifest.
    out.key("schemaVersion");
    out.integer(manifest.schemaVersion);
    out.endObject();
    return out.take();
}

LocalModelManifest decodeManifest(std::string_view data) {
    return decodeJson<LocalModelManifest>(data);
}

} // namespace murla
