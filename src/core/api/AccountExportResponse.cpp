/*
 * Converts the account export between structs and JSON and writes it to disk as a formatted file.
 * Decoding fills the typed document and clears its raw bytes; a caller that wants the file to
 * reflect the received JSON has to set those bytes afterwards. When writing, the raw bytes win
 * over the typed fields, which serve only when no bytes are held.
 */
#include "core/api/AccountExportResponse.hpp"

#include "base/Bytes.hpp"
#include "base/JsonCoding.hpp"

namespace murla {

// Dates pass through as the server's text, unparsed, so their format and precision survive a round
// trip.
OrderedJson toJson(const AccountExportUser& user) {
    OrderedJson json = OrderedJson::object();
    json["id"] = user.id.str();
    putOptional(json, "email", user.email);
    putOptional(json, "created_at", user.createdAt);
    putOptional(json, "updated_at", user.updatedAt);
    putOptional(json, "deleted_at", user.deletedAt);
    return json;
}

void fromJson(const JsonReader& reader, AccountExportUser& user) {
    user.id = reader.requireText("id");
    user.email = reader.optionalText("email");
    user.createdAt = reader.optionalText("created_at");
    user.updatedAt = reader.optionalText("updated_at");
    user.deletedAt = reader.optionalText("deleted_at");
}

OrderedJson toJson(const AccountExportEntitlement& entitlement) {
    OrderedJson json = OrderedJson::object();
    json["id"] = entitlement.id.str();
    json["kind"] = entitlement.kind.str();
    json["source"] = entitlement.source.str();
    json["status"] = entitlement.status.str();
    putOptional(json, "starts_at", entitlement.startsAt);
    putOptional(json, "ends_at", entitlement.endsAt);
    return json;
}

// Kind, source and status are plain text rather than enums, so a value this program does not know
// is still decoded and exported.
void fromJson(const JsonReader& reader, AccountExportEntitlement& entitlement) {
    entitlement.id = reader.requireText("id");
    entitlement.kind = reader.requireText("kind");
    entitlement.source = reader.requireText("source");
    entitlement.status = reader.requireText("status");
    entitlement.startsAt = reader.optionalText("starts_at");
    entitlement.endsAt = reader.optionalText("ends_at");
}

// Counts are 64-bit integers and are written even when zero, so a reader can tell an unused period
// from a missing figure.
OrderedJson toJson(const AccountExportUsageCounter& counter) {
    OrderedJson json = OrderedJson::object();
    json["id"] = counter.id.str();
    json["period_start"] = counter.periodStart.str();
    json["period_end"] = counter.periodEnd.str();
    json["cloud_edit_units"] = counter.cloudEditUnits;
    json["cloud_voice_seconds"] = counter.cloudVoiceSeconds;
    json["cloud_voice_polish_units"] = counter.cloudVoicePolishUnits;
    json["style_refinement_messages"] = counter.styleRefinementMessages;
    return json;
}

void fromJson(const JsonReader& reader, AccountExportUsageCounter& counter) {
    counter.id = reader.requireText("id");
    counter.periodStart = reader.requireText("period_start");
    counter.periodEnd = reader.requireText("period_end");
    counter.cloudEditUnits = reader.requireInt64("cloud_edit_units");
    counter.cloudVoiceSeconds = reader.requireInt64("cloud_voice_seconds");
    counter.cloudVoicePolishUnits = reader.requireInt64("cloud_voice_polish_units");
    counter.styleRefinementMessages = reader.requireInt64("style_refinement_messages");
}

// The object key, transcript and polished text are each optional on their own; a job without them
// still exports its status, duration and size.
OrderedJson toJson(const AccountExportVoiceJob& job) {
    OrderedJson json = OrderedJson::object();
    json["id"] = job.id.str();
    json["status"] = job.status.str();
    json["duration_seconds"] = job.durationSeconds;
    json["byte_size"] = job.byteSize;
    putOptional(json, "object_key", job.objectKey);
    putOptional(json, "transcript", job.transcript);
    putOptional(json, "polished_text", job.polishedText);
    return json;
}

void fromJson(const JsonReader& reader, AccountExportVoiceJob& job) {
    job.id = reader.requireText("id");
    job.status = reader.requireText("status");
    job.durationSeconds = reader.requireInt64("duration_seconds");
    job.byteSize = reader.requireInt64("byte_size");
    job.objectKey = reader.optionalText("object_key");
    job.transcript = reader.optionalText("transcript");
    job.polishedText = reader.optionalText("polished_text");
}

// Metadata is a nested object with converters of its own; the session id, device id and end time
// stand beside it, so a record without metadata can still be identified.
OrderedJson toJson(const AccountExportCloudVoiceHistoryRecord& record) {
    OrderedJson json = OrderedJson::object();
    json["session_id"] = record.sessionID.str();
    json["device_id"] = record.deviceID.str();
    json["ended_at"] = record.endedAt.str();
    putOptional(json, "metadata", record.metadata);
    putOptional(json, "created_at", record.createdAt);
    putOptional(json, "updated_at", record.updatedAt);
    return json;
}

void fromJson(const JsonReader& reader, AccountExportCloudVoiceHistoryRecord& record) {
    record.sessionID = reader.requireText("session_id");
    record.deviceID = reader.requireText("device_id");
    record.endedAt = reader.requireText("ended_at");
    record.metadata = reader.optional<VoiceSessionMetadata>("metadata");
    record.createdAt = reader.optionalText("created_at");
    record.updatedAt = reader.optionalText("updated_at");
}

// The target type and target id are handled separately, and nothing here demands that they come as
// a pair.
OrderedJson toJson(const AccountExportAuditEvent& event) {
    OrderedJson json = OrderedJson::object();
    json["id"] = event.id.str();
    json["action"] = event.action.str();
    putOptional(json, "target_type", event.targetType);
    putOptional(json, "target_id", event.targetID);
    putOptional(json, "created_at", event.createdAt);
    return json;
}

void fromJson(const JsonReader& reader, AccountExportAuditEvent& event) {
    event.id = reader.requireText("id");
    event.action = reader.requireText("action");
    event.targetType = reader.optionalText("target_type");
    event.targetID = reader.optionalText("target_id");
    event.createdAt = reader.optionalText("created_at");
}

// Nothing from sourceJSONData goes into this result; it holds the typed fields alone, so server
// fields without a member here are missing from it.
OrderedJson toJson(const AccountExportResponse& document) {
    OrderedJson json = OrderedJson::object();
    json["exported_at"] = document.exportedAt.str();
    json["user"] = toJson(document.user);
    json["entitlements"] = jsonArrayOf(document.entitlements);
    json["usage_counters"] = jsonArrayOf(document.usageCounters);
    json["voice_jobs"] = jsonArrayOf(document.voiceJobs);
    // An absent list omits the key, while a present but empty one is written as []. The same
    // distinction holds for the next two lists.
    if (document.styleProfiles) {
        json["style_profiles"] = jsonArrayOf(*document.styleProfiles);
    }
    if (document.serverSyncSettings) {
        json["server_sync_settings"] = jsonArrayOf(*document.serverSyncSettings);
    }
    if (document.cloudVoiceHistory) {
        json["cloud_voice_history"] = jsonArrayOf(*document.cloudVoiceHistory);
    }
    json["audit_events"] = jsonArrayOf(document.auditEvents);
    return json;
}

// The four lists read with requireArray are the ones toJson writes unconditionally; the three
// optional ones may be missing. Moving a list from one group to the other means changing both
// functions and the member's type.
void fromJson(const JsonReader& reader, AccountExportResponse& document) {
    document.exportedAt = reader.requireText("exported_at");
    document.user = reader.require<AccountExportUser>("user");
    document.entitlements = reader.requireArray<AccountExportEntitlement>("entitlements");
    document.usageCounters = reader.requireArray<AccountExportUsageCounter>("usage_counters");
    document.voiceJobs = reader.requireArray<AccountExportVoiceJob>("voice_jobs");
    document.styleProfiles = reader.optionalArray<StyleProfileSummary>("style_profiles");
    document.serverSyncSettings =
        reader.optionalArray<MurlaServerSyncSettingsRecord>("server_sync_settings");
    document.cloudVoiceHistory =
        reader.optionalArray<AccountExportCloudVoiceHistoryRecord>("cloud_voice_history");
    document.auditEvents = reader.requireArray<AccountExportAuditEvent>("audit_events");
    // Bytes left over from an earlier use of this object would otherwise take precedence in
    // accountExportFileData and put the old export into the file.
    document.sourceJSONData.reset();
}

std::string accountExportFileData(const AccountExportResponse& document) {
    // Sorted keys make the order independent of which source is used below, and of the order in
    // which the server sent them.
    const JsonEncodeOptions fileForm{.escapeSlash = false, .sortKeys = true, .pretty = true};
    std::string text;
    if (document.sourceJSONData) {
        const Bytes& raw = *document.sourceJSONData;
        // Parsing and encoding again keeps fields the structs do not know, yet gives the file the
        // same layout as the typed path. Edits made to the typed fields do not show up here while
        // raw bytes are present.
        text = encodeJson(parseJson(asStringView(raw)), fileForm);
    } else {
        text = encodeJson(toJson(document), fileForm);
    }
    // The file ends with a line break, added once for both paths.
    text += '\n';
    return text;
}

void writeAccountExportFile(FileSystem& fileSystem, const std::filesystem::path& path,
                            const AccountExportResponse& document) {
    // The text is built in full before the write begins, so if the raw bytes fail to parse, the
    // target file is not touched. Mode 0600 limits reading and writing to the file's owner,
    // because the export can hold an e-mail address and voice transcripts. The leading zero
    // matters: it makes the number octal.
    fileSystem.writeAtomic(path, accountExportFileData(document), 0600);
}

} // namespace murla
