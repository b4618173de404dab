#pragma once

// The API's settings-sync records: the server's stored copy of the settings and the bodies of
// GET and PUT "/v1/sync/settings". They carry the server-sync envelope whole and never check it
// (that is the server-sync codec's business); the account data export embeds the stored copy.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/archive/SettingsSyncArchive.hpp"

#include <cstdint>
#include <optional>

namespace murla {

struct MurlaServerSyncSettingsRecord {
    std::int64_t revision = 0;
    Text deviceID;
    MurlaServerSyncEnvelope envelope;
    // As the server writes them; never parsed.
    std::optional<Text> createdAt;
    std::optional<Text> updatedAt;

    bool operator==(const MurlaServerSyncSettingsRecord&) const = default;
};

struct MurlaServerSyncGetResponse {
    Text userID;
    std::optional<MurlaServerSyncSettingsRecord> settings;

    bool operator==(const MurlaServerSyncGetResponse&) const = default;
};

struct MurlaServerSyncPutRequest {
    std::optional<std::int64_t> expectedRevision;
    MurlaServerSyncEnvelope envelope;
    std::optional<Text> devUnsafeUserID;

    bool operator==(const MurlaServerSyncPutRequest&) const = default;
};

struct MurlaServerSyncPutResponse {
    bool ok = false;
    MurlaServerSyncSettingsRecord settings;

    bool operator==(const MurlaServerSyncPutResponse&) const = default;
};

// snake_case keys; absent optionals are left out and read as absent when missing or null.
OrderedJson toJson(const MurlaServerSyncSettingsRecord& record);
OrderedJson toJson(const MurlaServerSyncGetResponse& response);
OrderedJson toJson(const MurlaServerSyncPutRequest& request);
OrderedJson toJson(const MurlaServerSyncPutResponse& response);
void fromJson(const JsonReader& reader, MurlaServerSyncSettingsRecord& record);
void fromJson(const JsonReader& reader, MurlaServerSyncGetResponse& response);
void fromJson(const JsonReader& reader, MurlaServerSyncPutRequest& request);
void fromJson(const JsonReader& reader, MurlaServerSyncPutResponse& response);

} // namespace murla
