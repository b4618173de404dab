/*
 * Maps the cloud dictation records to snake_case JSON objects and back. Answers that contain other
 * records nest the JSON of those records under one key each. The fields read with a require call
 * are the ones the encoder assigns unconditionally, and the fields read with an optional call go
 * through putOptional, so the two sides of a record must be changed as a pair. No state is kept
 * between calls, and status texts and counts pass through without being interpreted.
 */
#include "core/wire/CloudVoiceJobRecords.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

// The object key is a plain Text here, while the job request and the upload info hold the same
// JSON name as an optional.
OrderedJson toJson(const CloudVoiceUploadResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["object_key"] = response.objectKey.str();
    json["byte_size"] = response.byteSize;
    json["content_type"] = response.contentType.str();
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceUploadResponse& response) {
    response.objectKey = reader.requireText("object_key");
    response.byteSize = reader.requireInt64("byte_size");
    response.contentType = reader.requireText("content_type");
}

OrderedJson toJson(const CloudVoiceJobRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["client_request_id"] = request.clientRequestID.str();
    json["duration_seconds"] = request.durationSeconds;
    json["byte_size"] = request.byteSize;
    putOptional(json, "object_key", request.objectKey);
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    // The record starts out with the mode pure, so there is a mode to write in every request. The
    // decoder requires the key and does not fall back on that default.
    json["post_processing_mode"] = jsonEnum(request.postProcessingMode);
    putOptional(json, "language_hint", request.languageHint);
    // An empty list has to be written too, because fromJson reads this key with requireTextArray.
    // Skipping it for zero terms would leave out a field that the decoder below asks for.
    json["vocabulary_terms"] = jsonTextArray(request.vocabularyTerms);
    putOptional(json, "style_profile", request.styleProfile);
    return json;
}

// The fields are stored straight into the request, not into a temporary. If reading
// vocabulary_terms throws, the seven fields before it already hold new values while styleProfile
// still holds the old one, so the record is a mixture after a failure.
void fromJson(const JsonReader& reader, CloudVoiceJobRequest& request) {
    request.clientRequestID = reader.requireText("client_request_id");
    request.durationSeconds = reader.requireInt64("duration_seconds");
    request.byteSize = reader.requireInt64("byte_size");
    request.objectKey = reader.optionalText("object_key");
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
    request.postProcessingMode =
        reader.requireEnum<DictationPostProcessingMode>("post_processing_mode");
    request.languageHint = reader.optionalText("language_hint");
    request.vocabularyTerms = reader.requireTextArray("vocabulary_terms");
    request.styleProfile = reader.optional<StyleProfileDocument>("style_profile");
}

OrderedJson toJson(const CloudVoiceUploadInfo& info) {
    OrderedJson json = OrderedJson::object();
    json["mode"] = info.mode.str();
    putOptional(json, "object_key", info.objectKey);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceUploadInfo& info) {
    info.mode = reader.requireText("mode");
    info.objectKey = reader.optionalText("object_key");
}

OrderedJson toJson(const CloudVoiceUsage& usage) {
    OrderedJson json = OrderedJson::object();
    json["cloud_voice_seconds_used"] = usage.cloudVoiceSecondsUsed;
    json["cloud_voice_seconds_remaining"] = usage.cloudVoiceSecondsRemaining;
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceUsage& usage) {
    usage.cloudVoiceSecondsUsed = reader.requireInt64("cloud_voice_seconds_used");
    usage.cloudVoiceSecondsRemaining = reader.requireInt64("cloud_voice_seconds_remaining");
}

OrderedJson toJson(const CloudVoiceJobCreateResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["job_id"] = response.jobID.str();
    json["status"] = response.status.str();
    json["upload"] = toJson(response.upload);
    // The key "usage" stands for a different record here than in the status answer: here it holds
    // the cloud_voice_seconds counts, there the cloud_voice_polish_units counts. The overload is
    // picked from the declared type of the field, so changing that type changes the JSON.
    json["usage"] = toJson(response.usage);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceJobCreateResponse& response) {
    response.jobID = reader.requireText("job_id");
    response.status = reader.requireText("status");
    response.upload = reader.require<CloudVoiceUploadInfo>("upload");
    response.usage = reader.require<CloudVoiceUsage>("usage");
}

// An attribution with none of its three fields set is still encoded as an object. Whether the
// block exists at all is decided by the optional that holds it in the status answer.
OrderedJson toJson(const CloudVoiceModelAttribution& attribution) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "provider", attribution.provider);
    putOptional(json, "model", attribution.model);
    putOptional(json, "detected_language", attribution.detectedLanguage);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceModelAttribution& attribution) {
    attribution.provider = reader.optionalText("provider");
    attribution.model = reader.optionalText("model");
    attribution.detectedLanguage = reader.optionalText("detected_language");
}

OrderedJson toJson(const CloudVoiceJobError& error) {
    OrderedJson json = OrderedJson::object();
    json["code"] = error.code.str();
    putOptional(json, "message", error.message);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceJobError& error) {
    error.code = reader.requireText("code");
    error.message = reader.optionalText("message");
}

OrderedJson toJson(const CloudVoicePolishUsage& usage) {
    OrderedJson json = OrderedJson::object();
    json["cloud_voice_polish_units_used"] = usage.cloudVoicePolishUnitsUsed;
    json["cloud_voice_polish_units_total"] = usage.cloudVoicePolishUnitsTotal;
    return json;
}

void fromJson(const JsonReader& reader, CloudVoicePolishUsage& usage) {
    usage.cloudVoicePolishUnitsUsed = reader.requireInt64("cloud_voice_polish_units_used");
    usage.cloudVoicePolishUnitsTotal = reader.requireInt64("cloud_voice_polish_units_total");
}

// Only the job id and the status are assigned unconditionally. An answer with nothing else is
// complete for this pair of functions, so a user of the record has to test each of the ten
// optionals before reading it.
OrderedJson toJson(const CloudVoiceJobStatusResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["job_id"] = response.jobID.str();
    json["status"] = response.status.str();
    putOptional(json, "transcript", response.transcript);
    putOptional(json, "polished_text", response.polishedText);
    putOptional(json, "result_text", response.resultText);
    putOptional(json, "post_processing_mode", response.postProcessingMode);
    putOptional(json, "provider", response.provider);
    putOptional(json, "model", response.model);
    putOptional(json, "transcription", response.transcription);
    putOptional(json, "post_processing", response.postProcessing);
    putOptional(json, "usage", response.usage);
    putOptional(json, "error", response.error);
    return json;
}

void fromJson(const JsonReader& reader, CloudVoiceJobStatusResponse& response) {
    response.jobID = reader.requireText("job_id");
    response.status = reader.requireText("status");
    response.transcript = reader.optionalText("transcript");
    response.polishedText = reader.optionalText("polished_text");
    response.resultText = reader.optionalText("result_text");
    // Read as optional, unlike the mode of the job request, so an answer without a mode is not
    // given the request's default of pure.
    response.postProcessingMode =
        reader.optionalEnum<DictationPostProcessingMode>("post_processing_mode");
    response.provider = reader.optionalText("provider");
    response.model = reader.optionalText("model");
    response.transcription = reader.optional<CloudVoiceModelAttribution>("transcription");
    response.postProcessing = reader.optional<CloudVoiceModelAttribution>("post_processing");
    response.usage = reader.optional<CloudVoicePolishUsage>("usage");
    response.error = reader.optional<CloudVoiceJobError>("error");
}

// The fail flag is written even when false. The error code and message are encoded independently
// of it; nothing here ties them to fail being true.
OrderedJson toJson(const ProcessVoiceJobRequest& request) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "job_id", request.jobID);
    json["fail"] = request.fail;
    putOptional(json, "error_code", request.errorCode);
    putOptional(json, "error_message", request.errorMessage);
    return json;
}

void fromJson(const JsonReader& reader, ProcessVoiceJobRequest& request) {
    request.jobID = reader.optionalText("job_id");
    request.fail = reader.requireBool("fail");
    request.errorCode = reader.optionalText("error_code");
    request.errorMessage = reader.optionalText("error_message");
}

OrderedJson toJson(const ProcessVoiceJobResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["processed"] = response.processed;
    putOptional(json, "reason", response.reason);
    // The job is a whole status answer, which has an optional usage of its own. The usage written
    // next to it is a separate field: both can be present at once, and they are neither merged nor
    // compared here.
    putOptional(json, "job", response.job);
    putOptional(json, "usage", response.usage);
    return json;
}

void fromJson(const JsonReader& reader, ProcessVoiceJobResponse& response) {
    response.ok = reader.requireBool("ok");
    response.processed = reader.requireBool("processed");
    response.reason = reader.optionalText("reason");
    response.job = reader.optional<CloudVoiceJobStatusResponse>("job");
    response.usage = reader.optional<CloudVoicePolishUsage>("usage");
}

} // namespace murla
