#pragma once

// The data export of the signed-in account (GET "/v1/account/export"): what the service keeps
// about the account. Nothing acts on its contents: decoding proves the body is a well-formed
// export, and the file saved for the user is the server's body itself, re-serialised (every key
// the server sent, sorted and indented), not a re-encoding of the decoded fields. Timestamps are
// the server's text, never parsed.

#include "base/Bytes.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/archive/ServerSyncRecords.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"
#include "core/wire/StyleProfiles.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace murla {

struct AccountExportUser {
    Text id;
    std::optional<Text> email{};
    std::optional<Text> createdAt{};
    std::optional<Text> updatedAt{};
    std::optional<Text> deletedAt{};

    bool operator==(const AccountExportUser&) const = default;
};

// Kind, source and status are the server's free text.
struct AccountExportEntitlement {
    Text id;
    Text kind;
    Text source;
    Text status;
    std::optional<Text> startsAt{};
    std::optional<Text> endsAt{};

    bool operator==(const AccountExportEntitlement&) const = default;
};

struct AccountExportUsageCounter {
    Text id;
    Text periodStart;
    Text periodEnd;
    std::int64_t cloudEditUnits = 0;
    std::int64_t cloudVoiceSeconds = 0;
    std::int64_t cloudVoicePolishUnits = 0;
    std::int64_t styleRefinementMessages = 0;

    bool operator==(const AccountExportUsageCounter&) const = default;
};

struct AccountExportVoiceJob {
    Text id;
    Text status;
    std::int64_t durationSeconds = 0;
    std::int64_t byteSize = 0;
    std::optional<Text> objectKey{};
    std::optional<Text> transcript{};
    std::optional<Text> polishedText{};

    bool operator==(const AccountExportVoiceJob&) const = default;
};

// "metadata" keeps the session record's own camelCase keys.
struct AccountExportCloudVoiceHistoryRecord {
    Text sessionID;
    Text deviceID;
    Text endedAt;
    std::optional<VoiceSessionMetadata> metadata{};
    std::optional<Text> createdAt{};
    std::optional<Text> updatedAt{};

    bool operator==(const AccountExportCloudVoiceHistoryRecord&) const = default;
};

struct AccountExportAuditEvent {
    Text id;
    Text action;
    std::optional<Text> targetType{};
    std::optional<Text> targetID{};
    std::optional<Text> createdAt{};

    bool operator==(const AccountExportAuditEvent&) const = default;
};

struct AccountExportResponse {
    Text exportedAt;
    AccountExportUser user;
    std::vector<AccountExportEntitlement> entitlements;
    std::vector<AccountExportUsageCounter> usageCounters;
    std::vector<AccountExportVoiceJob> voiceJobs;
    std::optional<std::vector<StyleProfileSummary>> styleProfiles{};
    std::optional<std::vector<MurlaServerSyncSettingsRecord>> serverSyncSettings{};
    std::optional<std::vector<AccountExportCloudVoiceHistoryRecord>> cloudVoiceHistory{};
    std::vector<AccountExportAuditEvent> auditEvents;
    // The complete response body the document was decoded from. Not part of the JSON form: set
    // only by MurlaAPIClient::exportAccount.
    std::optional<Bytes> sourceJSONData{};

    bool operator==(const AccountExportResponse&) const = default;
};

OrderedJson toJson(const AccountExportUser& user);
void fromJson(const JsonReader& reader, AccountExportUser& user);
OrderedJson toJson(const AccountExportEntitlement& entitlement);
void fromJson(const JsonReader& reader, AccountExportEntitlement& entitlement);
OrderedJson toJson(const AccountExportUsageCounter& counter);
void fromJson(const JsonReader& reader, AccountExportUsageCounter& counter);
OrderedJson toJson(const AccountExportVoiceJob& job);
void fromJson(const JsonReader& reader, AccountExportVoiceJob& job);
OrderedJson toJson(const AccountExportCloudVoiceHistoryRecord& record);
void fromJson(const JsonReader& reader, AccountExportCloudVoiceHistoryRecord& record);
OrderedJson toJson(const AccountExportAuditEvent& event);
void fromJson(const JsonReader& reader, AccountExportAuditEvent& event);
OrderedJson toJson(const AccountExportResponse& document);
void fromJson(const JsonReader& reader, AccountExportResponse& document);

// The bytes of the saved export file: the raw body when the document has one, else the
// document's own encoding; either way pretty-printed with sorted keys, "/" unescaped, and one
// final line feed. A raw body that is not JSON throws DecodingError (no fall-back).
std::string accountExportFileData(const AccountExportResponse& document);
// Writes those bytes to `path` atomically, readable by the user only (0600).
void writeAccountExportFile(FileSystem& fileSystem, const std::filesystem::path& path,
                            const AccountExportResponse& document);

} // namespace murla
