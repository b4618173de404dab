/*
 * Declares plain value records whose optional members separate a value that was not sent from one
 * sent empty, such as no transcript and an empty transcript. The defaulted operator== compares
 * member by member, through nested records and optionals, so two records differ when only one of
 * them has a value set. Each record has a toJson that returns a new object and a fromJson that
 * fills a record the caller already owns. Plain numbers start at zero and flags at false, which
 * cannot be told apart from a zero or false that was sent.
 */
#pragma once

// The records of a cloud dictation: the upload answer, the job request and its creation answer,
// the status answer that is polled until the job has text, and the process-voice request and
// answer. They carry values only; the dictation pipeline decides what a status means.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/wire/StyleProfileDocument.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace murla {

struct CloudVoiceUploadResponse {
    Text objectKey;
    std::int64_t byteSize = 0;
    Text contentType;

    bool operator==(const CloudVoiceUploadResponse&) const = default;
};

struct CloudVoiceJobRequest {
    Text clientRequestID; // the staged dictation's id, so a resumed creation repeats it
    std::int64_t durationSeconds = 0;
    // The same signed 64-bit type as in the upload answer, so a size can be copied between the two
    // without narrowing, even above 2,147,483,647 bytes.
    std::int64_t byteSize = 0;
    std::optional<Text> objectKey{};
    std::optional<Text> devUnsafeUserID{};
    // Not optional: a request whose caller sets no mode goes out as pure, whereas the status
    // answer can express that no mode was given.
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::pure;
    std::optional<Text> languageHint{};
    std::vector<Text> vocabularyTerms{}; // written even when empty
    std::optional<StyleProfileDocument> styleProfile{};

    bool operator==(const CloudVoiceJobRequest&) const = default;
};

struct CloudVoiceUploadInfo {
    Text mode;
    std::optional<Text> objectKey{};

    bool operator==(const CloudVoiceUploadInfo&) const = default;
};

struct CloudVoiceUsage {
    std::int64_t cloudVoiceSecondsUsed = 0;
    std::int64_t cloudVoiceSecondsRemaining = 0;

    bool operator==(const CloudVoiceUsage&) const = default;
};

struct CloudVoiceJobCreateResponse {
    Text jobID;
    // Kept as text and not as an enum, so a status this program has no name for can still be
    // stored and passed on.
    Text status;
    CloudVoiceUploadInfo upload;
    CloudVoiceUsage usage;

    bool operator==(const CloudVoiceJobCreateResponse&) const = default;
};

// Used twice in the status answer, for transcription and for postProcessing, so the two can name
// different providers and models.
struct CloudVoiceModelAttribution {
    std::optional<Text> provider{};
    std::optional<Text> model{};
    std::optional<Text> detectedLanguage{};

    bool operator==(const CloudVoiceModelAttribution&) const = default;
};

struct CloudVoiceJobError {
    Text code;
    std::optional<Text> message{};

    bool operator==(const CloudVoiceJobError&) const = default;
};

// Differs from CloudVoiceUsage in its second count, which is a total and not a remainder, so
// arithmetic written for one does not fit the other.
struct CloudVoicePolishUsage {
    std::int64_t cloudVoicePolishUnitsUsed = 0;
    std::int64_t cloudVoicePolishUnitsTotal = 0;

    bool operator==(const CloudVoicePolishUsage&) const = default;
};

struct CloudVoiceJobStatusResponse {
    Text jobID;
    Text status; // the pipeline acts on "polishing", "completed" and "failed"
    std::optional<Text> transcript{};
    std::optional<Text> polishedText{};
    std::optional<Text> resultText{};
    std::optional<DictationPostProcessingMode> postProcessingMode{};
    // Provider and model stand here at the top level and may also appear inside transcription and
    // postProcessing. These are independent values, and nothing in the record keeps them in
    // agreement.
    std::optional<Text> provider{};
    std::optional<Text> model{};
    std::optional<CloudVoiceModelAttribution> transcription{};
    std::optional<CloudVoiceModelAttribution> postProcessing{};
    std::optional<CloudVoicePolishUsage> usage{};
    std::optional<CloudVoiceJobError> error{};

    bool operator==(const CloudVoiceJobStatusResponse&) const = default;
};

struct ProcessVoiceJobRequest {
    std::optional<Text> jobID{};
    bool fail = false;
    std::optional<Text> errorCode{};
    std::optional<Text> errorMessage{};

    bool operator==(const ProcessVoiceJobRequest&) const = default;
};

struct ProcessVoiceJobResponse {
    bool ok = false;
    bool processed = false;
    std::optional<Text> reason{};
    // Held by value, and std::optional needs a complete type, so this struct has to stay below
    // CloudVoiceJobStatusResponse.
    std::optional<CloudVoiceJobStatusResponse> job{};
    std::optional<CloudVoicePolishUsage> usage{};

    bool operator==(const ProcessVoiceJobResponse&) const = default;
};

OrderedJson toJson(const CloudVoiceUploadResponse& response);
void fromJson(const JsonReader& reader, CloudVoiceUploadResponse& response);
OrderedJson toJson(const CloudVoiceJobRequest& request);
void fromJson(const JsonReader& reader, CloudVoiceJobRequest& request);
OrderedJson toJson(const CloudVoiceUploadInfo& info);
void fromJson(const JsonReader& reader, CloudVoiceUploadInfo& info);
OrderedJson toJson(const CloudVoiceUsage& usage);
void fromJson(const JsonReader& reader, CloudVoiceUsage& usage);
OrderedJson toJson(const CloudVoiceJobCreateResponse& response);
void fromJson(const JsonReader& reader, CloudVoiceJobCreateResponse& response);
OrderedJson toJson(const CloudVoiceModelAttribution& attribution);
void fromJson(const JsonReader& reader, CloudVoiceModelAttribution& attribution);
OrderedJson toJson(const CloudVoiceJobError& error);
void fromJson(const JsonReader& reader, CloudVoiceJobError& error);
OrderedJson toJson(const CloudVoicePolishUsage& usage);
void fromJson(const JsonReader& reader, CloudVoicePolishUsage& usage);
OrderedJson toJson(const CloudVoiceJobStatusResponse& response);
void fromJson(const JsonReader& reader, CloudVoiceJobStatusResponse& response);
OrderedJson toJson(const ProcessVoiceJobRequest& request);
void fromJson(const JsonReader& reader, ProcessVoiceJobRequest& request);
OrderedJson toJson(const ProcessVoiceJobResponse& response);
void fromJson(const JsonReader& reader, ProcessVoiceJobResponse& response);

} // namespace murla
