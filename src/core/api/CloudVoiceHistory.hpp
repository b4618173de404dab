#pragma once

// The bodies of the voice history resource "/v1/voice/history": GET reads the stored sessions,
// POST uploads sessions, DELETE removes them. Every key is required. The session records inside
// keep their own camelCase keys.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <cstdint>
#include <vector>

namespace murla {

struct CloudVoiceHistoryPutRequest {
    Text deviceID;
    std::int64_t retentionDays = 0;
    std::vector<VoiceSessionMetadata> sessions{};

    bool operator==(const CloudVoiceHistoryPutRequest&) const = default;
};

struct CloudVoiceHistoryResponse {
    Text userID;
    std::vector<VoiceSessionMetadata> sessions{};
    std::int64_t count = 0;

    bool operator==(const CloudVoiceHistoryResponse&) const = default;
};

struct CloudVoiceHistoryPutResponse {
    bool ok = false;
    std::int64_t uploaded = 0;
    std::int64_t retained = 0;
    std::int64_t deletedExpired = 0;
    std::int64_t deletedOverflow = 0;
    std::vector<VoiceSessionMetadata> sessions{};

    bool operator==(const CloudVoiceHistoryPutResponse&) const = default;
};

struct CloudVoiceHistoryDeleteResponse {
    bool ok = false;
    std::int64_t deleted = 0;

    bool operator==(const CloudVoiceHistoryDeleteResponse&) const = default;
};

OrderedJson toJson(const CloudVoiceHistoryPutRequest& request);
void fromJson(const JsonReader& reader, CloudVoiceHistoryPutRequest& request);
OrderedJson toJson(const CloudVoiceHistoryResponse& response);
void fromJson(const JsonReader& reader, CloudVoiceHistoryResponse& response);
OrderedJson toJson(const CloudVoiceHistoryPutResponse& response);
void fromJson(const JsonReader& reader, CloudVoiceHistoryPutResponse& response);
OrderedJson toJson(const CloudVoiceHistoryDeleteResponse& response);
void fromJson(const JsonReader& reader, CloudVoiceHistoryDeleteResponse& response);

} // namespace murla
