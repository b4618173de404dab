/*
 * Converts in-flight cloud dictation jobs to and from JSON and derives the hashed ids under which
 * owners are filed. Each toJson has a fromJson that reads the same keys, and the job's pair nests
 * the settings and result pairs, so a key changed on one side must change on the other. Clamping
 * is kept apart from decoding: normalised() and make() work only where a caller asks for them, and
 * a decoded job keeps the numbers that were stored. The functions share no mutable state.
 */
#include "core/storage/PendingCloudVoiceJob.hpp"

#include "base/JsonCoding.hpp"
#include "core/account/OwnerStorageID.hpp"

#include <algorithm>

namespace murla {

namespace {

// Goes into the hash of both kinds of owner. The resulting id names the owner's folder and is
// stored in each job, so changing this text would give existing owners new ids and leave their
// stored registries unfound.
constexpr std::string_view kCloudVoiceOwnerNamespace = "murla.cloud-voice-owner.v1";

// Leaves the key out entirely when there is no date, which matches the optional read in the job's
// fromJson; no null is written.
void putOptionalDate(OrderedJson& json, const char* key, const std::optional<Timestamp>& date) {
    if (date) {
        json[key] = jsonIso8601(*date);
    }
}

} // namespace

CloudVoiceOwnerScope CloudVoiceOwnerScope::authenticated(const std::optional<std::string>& provider,
                                                         std::string_view subject) {
    // The kind text differs from the one development() passes, so the same subject gives different
    // hash input in the two cases.
    return CloudVoiceOwnerScope(
        hashedOwnerID(kCloudVoiceOwnerNamespace, "authenticated", provider, subject));
}

CloudVoiceOwnerScope CloudVoiceOwnerScope::development(std::string_view subject) {
    return CloudVoiceOwnerScope(
        hashedOwnerID(kCloudVoiceOwnerNamespace, "development", std::string("dev"), subject));
}

OrderedJson toJson(const CloudVoiceOwnerScope& scope) {
    OrderedJson json = OrderedJson::object();
    json["id"] = scope.id();
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceOwnerScope& scope) {
    // Nothing is checked here. An id of the wrong shape is carried along until a store call runs
    // checkOwner on it.
    scope = CloudVoiceOwnerScope(reader.requireString("id"));
}

PendingCloudVoiceSettingsSnapshot PendingCloudVoiceSettingsSnapshot::normalised() const {
    PendingCloudVoiceSettingsSnapshot copy = *this;
    // The template argument is spelled out because std::max cannot deduce one type from an int64
    // and the int literal 0. A count of -3 becomes 0, and 7 stays 7.
    copy.styleDictionaryTermCount = std::max<std::int64_t>(copy.styleDictionaryTermCount, 0);
    copy.personalDictionaryTermCount = std::max<std::int64_t>(copy.personalDictionaryTermCount, 0);
    // A missing list turns into an empty one. After that toJson writes the recognitionTerms key in
    // every case, and snapshots that differed only in "none" against "empty" compare equal.
    std::vector<Text> terms = copy.recognitionTerms.value_or(std::vector<Text>{});
    // The test matters because resize also grows: without it a list of 5 terms would be padded to
    // 32 with blank ones. With it, 40 terms are cut to the first 32 and 5 stay 5.
    if (terms.size() > kMaximumRecognitionTerms) {
        terms.resize(kMaximumRecognitionTerms);
    }
    copy.recognitionTerms = std::move(terms);
    copy.retentionDays = std::max<std::int64_t>(copy.retentionDays, 1);
    return copy;
}

PendingCloudVoiceJob PendingCloudVoiceJob::make(PendingCloudVoiceJob fields,
                                                std::optional<Timestamp> updatedAt) {
    // Whatever the caller put in fields.updatedAt is overwritten, either by the argument or by
    // createdAt. To set a different time, pass it as the second argument.
    fields.updatedAt = updatedAt.value_or(fields.createdAt);
    // Only the job's own numbers are raised to their minimums, so a duration of 0 becomes 1. The
    // nested settings pass through as given; a caller that wants them clamped runs normalised()
    // first.
    fields.durationSeconds = std::max<std::int64_t>(fields.durationSeconds, 1);
    fields.byteSize = std::max<std::int64_t>(fields.byteSize, 1);
    fields.createAttempts = std::max<std::int64_t>(fields.createAttempts, 0);
    fields.pollAttempts = std::max<std::int64_t>(fields.pollAttempts, 0);
    return fields;
}

OrderedJson toJson(const PendingCloudVoiceSettingsSnapshot& settings) {
    OrderedJson json = OrderedJson::object();
    json["postProcessingMode"] = jsonEnum(settings.postProcessingMode);
    putOptional(json, "transcriptionModelID", settings.transcriptionModelID);
    putOptional(json, "rewriteModelID", settings.rewriteModelID);
    putOptional(json, "languageCode", settings.languageCode);
    putOptional(json, "styleProfileID", settings.styleProfileID);
    putOptional(json, "styleProfileRevision", settings.styleProfileRevision);
    json["styleDictionaryTermCount"] = settings.styleDictionaryTermCount;
    json["personalDictionaryTermCount"] = settings.personalDictionaryTermCount;
    // No list leaves the key out, while an empty list still writes it, so the two remain distinct
    // in the stored form.
    if (settings.recognitionTerms) {
        json["recognitionTerms"] = jsonTextArray(*settings.recognitionTerms);
    }
    putOptional(json, "styleProfile", settings.styleProfile);
    json["historyEnabled"] = settings.historyEnabled;
    json["audioRetentionEnabled"] = settings.audioRetentionEnabled;
    json["retentionDays"] = settings.retentionDays;
    return json;
}

void fromJson(const JsonReader& reader, PendingCloudVoiceSettingsSnapshot& settings) {
    // Fields that toJson always writes are required here, and those it may leave out are optional.
    // Keep that split when adding a field: a new required key is absent from registries already on
    // disk, and the store answers a decoding error by removing the owner's folder.
    settings.postProcessingMode =
        reader.requireEnum<DictationPostProcessingMode>("postProcessingMode");
    settings.transcriptionModelID = reader.optionalText("transcriptionModelID");
    settings.rewriteModelID = reader.optionalText("rewriteModelID");
    settings.languageCode = reader.optionalText("languageCode");
    settings.styleProfileID = reader.optionalText("styleProfileID");
    settings.styleProfileRevision = reader.optionalInt64("styleProfileRevision");
    settings.styleDictionaryTermCount = reader.requireInt64("styleDictionaryTermCount");
    settings.personalDictionaryTermCount = reader.requireInt64("personalDictionaryTermCount");
    settings.recognitionTerms = reader.optionalArray<Text>(
        "recognitionTerms", [](const JsonReader& element) { return element.asText(); });
    settings.styleProfile = reader.optional<StyleProfileDocument>("styleProfile");
    settings.historyEnabled = reader.requireBool("historyEnabled");
    settings.audioRetentionEnabled = reader.requireBool("audioRetentionEnabled");
    settings.retentionDays = reader.requireInt64("retentionDays");
}

OrderedJson toJson(const PendingCloudVoiceResultSnapshot& result) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "transcript", result.transcript);
    putOptional(json, "polishedText", result.polishedText);
    putOptional(json, "resultText", result.resultText);
    // The mode is the one field of a result that is always written, and so the one that decoding
    // insists on.
    json["postProcessingMode"] = jsonEnum(result.postProcessingMode);
    putOptional(json, "provider", result.provider);
    putOptional(json, "model", result.model);
    putOptional(json, "transcriptionProvider", result.transcriptionProvider);
    putOptional(json, "transcriptionModel", result.transcriptionModel);
    putOptional(json, "detectedLanguageCode", result.detectedLanguageCode);
    putOptional(json, "postProcessingProvider", result.postProcessingProvider);
    putOptional(json, "postProcessingModel", result.postProcessingModel);
    return json;
}

void fromJson(const JsonReader& reader, PendingCloudVoiceResultSnapshot& result) {
    result.transcript = reader.optionalText("transcript");
    result.polishedText = reader.optionalText("polishedText");
    result.resultText = reader.optionalText("resultText");
    result.postProcessingMode =
        reader.requireEnum<DictationPostProcessingMode>("postProcessingMode");
    result.provider = reader.optionalText("provider");
    result.model = reader.optionalText("model");
    result.transcriptionProvider = reader.optionalText("transcriptionProvider");
    result.transcriptionModel = reader.optionalText("transcriptionModel");
    result.detectedLanguageCode = reader.optionalText("detectedLanguageCode");
    result.postProcessingProvider = reader.optionalText("postProcessingProvider");
    result.postProcessingModel = reader.optionalText("postProcessingModel");
}

OrderedJson toJson(const PendingCloudVoiceJob& job) {
    OrderedJson json = OrderedJson::object();
    // Repeats the id that also names the owner's folder. The store compares the two after
    // decrypting and rejects the registry if they differ.
    json["ownerScopeID"] = job.ownerScopeID;
    json["clientRequestID"] = job.clientRequestID;
    json["sessionID"] = job.sessionID.string();
    json["createdAt"] = jsonIso8601(job.createdAt);
    json["updatedAt"] = jsonIso8601(job.updatedAt);
    json["expiresAt"] = jsonIso8601(job.expiresAt);
    json["apiBaseURL"] = job.apiBaseURL;
    json["settings"] = toJson(job.settings);
    json["durationSeconds"] = job.durationSeconds;
    json["byteSize"] = job.byteSize;
    // A job without staged audio has no such key, rather than an empty string.
    if (job.audioFileName) {
        json["audioFileName"] = *job.audioFileName;
    }
    putOptional(json, "objectKey", job.objectKey);
    putOptional(json, "cloudJobID", job.cloudJobID);
    // Stored by its text in the EnumTable, for example "still_processing", and not by number.
    // Enumerators may be reordered, but changing a text changes the stored format.
    json["stage"] = jsonEnum(job.stage);
    json["createAttempts"] = job.createAttempts;
    json["pollAttempts"] = job.pollAttempts;
    putOptionalDate(json, "nextRetryAt", job.nextRetryAt);
    putOptional(json, "completedResult", job.completedResult);
    return json;
}

void fromJson(const JsonReader& reader, PendingCloudVoiceJob& job) {
    // Fields are assigned one by one into the caller's object, so if a required key is missing the
    // earlier fields have already been changed.
    job.ownerScopeID = reader.requireString("ownerScopeID");
    job.clientRequestID = reader.requireString("clientRequestID");
    job.sessionID = reader.require<Uuid>("sessionID");
    job.createdAt = reader.requireIso8601("createdAt");
    job.updatedAt = reader.requireIso8601("updatedAt");
    job.expiresAt = reader.requireIso8601("expiresAt");
    job.apiBaseURL = reader.requireString("apiBaseURL");
    job.settings = reader.require<PendingCloudVoiceSettingsSnapshot>("settings");
    job.durationSeconds = reader.requireInt64("durationSeconds");
    job.byteSize = reader.requireInt64("byteSize");
    job.audioFileName = reader.optionalString("audioFileName");
    job.objectKey = reader.optionalText("objectKey");
    job.cloudJobID = reader.optionalText("cloudJobID");
    job.stage = reader.requireEnum<PendingCloudVoiceJobStage>("stage");
    job.createAttempts = reader.requireInt64("createAttempts");
    job.pollAttempts = reader.requireInt64("pollAttempts");
    job.nextRetryAt = reader.optionalIso8601("nextRetryAt");
    // Present once a result has been saved with the job. Its presence also tells the store to keep
    // the job even if its local audio is gone.
    job.completedResult = reader.optional<PendingCloudVoiceResultSnapshot>("completedResult");
}

} // namespace murla
