/*
 * Pins the JSON form of the records around a cloud voice job: the upload answer, the job request,
 * the creation answer, the status, and the processing call that can nest a whole status in its
 * reply. One full status sample is used twice, alone with its key table and again inside the
 * processing answer. The other tests decode or build small records to show exact matching of
 * post-processing modes, the defaults of absent fields, and the difference between absent and
 * empty text.
 */
#include "core/wire/CloudVoiceJobRecords.hpp"
#include "base/Json.hpp"

#include "support/WireContract.hpp"

#include <gtest/gtest.h>

#include <string>

namespace murla {
namespace {

using test::optionalKey;
using test::requiredKey;

// Fills every key named in the table below. It is also embedded under "job" in the processing
// answer, so it must stay a complete object.
constexpr const char* kStatus =
    R"({"job_id":"job-1","status":"completed","transcript":"hello world",)"
    R"("polished_text":"Hello, world.","result_text":"Hello, world.","post_processing_mode":"fix",)"
    R"("provider":"alpha","model":"alpha-stt",)"
    R"("transcription":{"provider":"alpha","model":"alpha-stt","detected_language":"en"},)"
    R"("post_processing":{"provider":"beta","model":"beta-llm","detected_language":"en"},)"
    R"("usage":{"cloud_voice_polish_units_used":1,"cloud_voice_polish_units_total":50},)"
    R"("error":{"code":"none","message":"no error"}})";

// Paths start at the status itself. Where the status is nested the same keys sit below "/job", so
// that check spells out its own paths and does not reuse this list.
const std::vector<test::WireKey> kStatusKeys = {
    requiredKey("/job_id"),
    requiredKey("/status"),
    optionalKey("/transcript"),
    optionalKey("/polished_text"),
    optionalKey("/result_text"),
    optionalKey("/post_processing_mode"),
    optionalKey("/provider"),
    optionalKey("/model"),
    optionalKey("/transcription"),
    optionalKey("/post_processing"),
    optionalKey("/usage"),
    optionalKey("/error"),
    optionalKey("/transcription/detected_language"),
    requiredKey("/usage/cloud_voice_polish_units_total"),
    requiredKey("/error/code"),
    optionalKey("/error/message"),
};

TEST(CloudVoiceJobRecordsTest, FollowTheirPresenceRules) {
    test::expectWireContract<CloudVoiceUploadResponse>(
        R"({"object_key":"uploads/a.wav","byte_size":32044,"content_type":"audio/wav"})",
        {requiredKey("/object_key"), requiredKey("/byte_size"), requiredKey("/content_type")});
    // A required key may sit inside an optional object: style_profile can be left out, but once it
    // is there its dictionary must be too. Here the dictionary is an empty list, which still
    // counts as present.
    test::expectWireContract<CloudVoiceJobRequest>(
        R"({"client_request_id":"5f0c1b2a-0000-4000-8000-000000000001","duration_seconds":12,)"
        R"("byte_size":384044,"object_key":"uploads/a.wav","dev_unsafe_user_id":"dev-user",)"
        R"("post_processing_mode":"native","language_hint":"de","vocabulary_terms":["Murla"],)"
        R"("style_profile":{"version":1,"tone":"warm","dictionary":[],"custom_prompt":"p"}})",
        {requiredKey("/client_request_id"), requiredKey("/duration_seconds"),
         requiredKey("/byte_size"), optionalKey("/object_key"), optionalKey("/dev_unsafe_user_id"),
         requiredKey("/post_processing_mode"), optionalKey("/language_hint"),
         requiredKey("/vocabulary_terms"), optionalKey("/style_profile"),
         requiredKey("/style_profile/dictionary")});
    // The remaining seconds are negative in this sample, so the field has to accept values below
    // zero.
    test::expectWireContract<CloudVoiceJobCreateResponse>(
        R"({"job_id":"job-1","status":"queued","upload":{"mode":"direct","object_key":"k"},)"
        R"("usage":{"cloud_voice_seconds_used":60,"cloud_voice_seconds_remaining":-5}})",
        {requiredKey("/job_id"), requiredKey("/status"), requiredKey("/upload"),
         requiredKey("/usage"), requiredKey("/upload/mode"), optionalKey("/upload/object_key"),
         requiredKey("/usage/cloud_voice_seconds_used"),
         requiredKey("/usage/cloud_voice_seconds_remaining")});
    test::expectWireContract<CloudVoiceJobStatusResponse>(kStatus, kStatusKeys);
    // Only the fail flag is required; the job id and the error details may be left out.
    test::expectWireContract<ProcessVoiceJobRequest>(
        R"({"job_id":"job-1","fail":true,"error_code":"e","error_message":"m"})",
        {optionalKey("/job_id"), requiredKey("/fail"), optionalKey("/error_code"),
         optionalKey("/error_message")});
    // The outer usage reports 2 units used and the one inside the job reports 1, so they are
    // separate fields that may disagree. The text after kStatus must begin with a comma, as it
    // continues the outer object.
    test::expectWireContract<ProcessVoiceJobResponse>(
        std::string(R"({"ok":true,"processed":true,"reason":"done","job":)") + kStatus +
            R"(,"usage":{"cloud_voice_polish_units_used":2,"cloud_voice_polish_units_total":50}})",
        {requiredKey("/ok"), requiredKey("/processed"), optionalKey("/reason"), optionalKey("/job"),
         optionalKey("/usage"), requiredKey("/job/job_id"), requiredKey("/job/status"),
         requiredKey("/job/error/code"), requiredKey("/usage/cloud_voice_polish_units_used")});
}

TEST(CloudVoiceJobRecordsTest, JobRequestWithRequiredFieldsOnly) {
    // Names the required scalar fields and leaves the vocabulary list at its default, which is
    // empty.
    const CloudVoiceJobRequest request{.clientRequestID = "id-1",
                                       .durationSeconds = 1,
                                       .byteSize = 1,
                                       .postProcessingMode = DictationPostProcessingMode::pure};
    const std::string encoded = encodeJson(toJson(request));
    // The empty list is written as [] because vocabulary_terms is required, while the unset
    // optional fields leave no key at all.
    EXPECT_EQ(encoded, R"({"client_request_id":"id-1","duration_seconds":1,"byte_size":1,)"
                       R"("post_processing_mode":"pure","vocabulary_terms":[]})");
    EXPECT_EQ(decodeJson<CloudVoiceJobRequest>(encoded), request);
}

TEST(CloudVoiceJobRecordsTest, PostProcessingModeMustMatchARawValueExactly) {
    // Left open on purpose: each use appends the mode as the last key and then closes the object,
    // so that only the mode varies.
    const std::string prefix = R"({"job_id":"j","status":"polishing")";
    // An explicit null reads as no mode, unlike the empty text in the loop below, which is an
    // error.
    EXPECT_FALSE(
        decodeJson<CloudVoiceJobStatusResponse>(prefix + R"(,"post_processing_mode":null})")
            .postProcessingMode);
    EXPECT_EQ(
        decodeJson<CloudVoiceJobStatusResponse>(prefix + R"(,"post_processing_mode":"native"})")
            .postProcessingMode,
        DictationPostProcessingMode::native);
    // The quotation marks belong to each value because it is spliced in as a finished JSON string.
    // The list covers wrong case, an empty text, a word that is no mode, and a leading space, so
    // neither trimming nor case folding may happen before the match.
    for (const char* mode : {R"("Fix")", R"("FIX")", R"("")", R"("edit")", R"(" fix")"}) {
        // Adds the current value to any failure reported in this pass, since the three checks
        // below do not name it themselves.
        SCOPED_TRACE(mode);
        EXPECT_THROW(decodeJson<CloudVoiceJobStatusResponse>(
                         prefix + R"(,"post_processing_mode":)" + mode + "}"),
                     DecodingError);
        // The failure reaches the whole process-voice answer that nests the status.
        EXPECT_THROW(decodeJson<ProcessVoiceJobResponse>(
                         std::string(R"({"ok":true,"processed":true,"job":)") + prefix +
                         R"(,"post_processing_mode":)" + mode + "}}"),
                     DecodingError);
        // The other required keys are all present and well formed, so the mode is the one thing
        // left that can make this decode fail.
        EXPECT_THROW(decodeJson<CloudVoiceJobRequest>(
                         std::string(R"({"client_request_id":"c","duration_seconds":1,)"
                                     R"("byte_size":1,"vocabulary_terms":[],)"
                                     R"("post_processing_mode":)") +
                         mode + "}"),
                     DecodingError);
    }
}

TEST(CloudVoiceJobRecordsTest, MinimalAnswersReadWithEverythingElseAbsent) {
    const auto status =
        decodeJson<CloudVoiceJobStatusResponse>(R"({"job_id":"j","status":"queued"})");
    // Comparing whole records checks all the unnamed optional members at once, including any that
    // are added to the type later and take part in equality.
    EXPECT_EQ(status, (CloudVoiceJobStatusResponse{.jobID = "j", .status = "queued"}));

    const auto processed = decodeJson<ProcessVoiceJobResponse>(R"({"ok":true,"processed":false})");
    // A job that was not processed may come without reason, job or usage.
    EXPECT_EQ(processed, (ProcessVoiceJobResponse{.ok = true, .processed = false}));

    const auto error = decodeJson<CloudVoiceJobStatusResponse>(
        R"({"job_id":"j","status":"failed","error":{"code":"audio_unreadable"}})");
    // The checks below dereference the error, so the test has to stop here if it was not read.
    ASSERT_TRUE(error.error);
    EXPECT_EQ(error.error->code, "audio_unreadable");
    // An error needs its code but not its message, so code that shows the message has to handle
    // its absence.
    EXPECT_FALSE(error.error->message);
}

TEST(CloudVoiceJobRecordsTest, AbsentTextDiffersFromEmptyText) {
    CloudVoiceJobStatusResponse absent{.jobID = "j", .status = "completed"};
    // Copying first and then setting one field ensures that the transcript is the only difference
    // between the two.
    CloudVoiceJobStatusResponse empty = absent;
    empty.transcript = Text("");
    EXPECT_NE(absent, empty);
    // An empty transcript is still written as "". Skipping empty texts when encoding would turn it
    // into an absent one on the way.
    EXPECT_EQ(encodeJson(toJson(empty)), R"({"job_id":"j","status":"completed","transcript":""})");
}

} // namespace
} // namespace murla
