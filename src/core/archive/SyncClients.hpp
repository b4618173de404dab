#pragma once

// The clients that would synchronise settings and voice history with outside stores: the
// iCloud settings sync (with the lazy wrapper the application holds), the server settings sync
// and the cloud voice history. None is in service here. iCloud has no Linux counterpart, and the
// server operations are not offered yet; every operation fails with SyncClientError, so nothing
// ever reports a sync that did not happen.

#include "base/Enum.hpp"
#include "base/async/Task.hpp"
#include "core/archive/ServerSyncRecords.hpp"
#include "core/archive/SettingsSyncArchive.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <array>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace murla {

enum class CloudKitPrivateSyncAccountStatus {
    available,
    noAccount,
    restricted,
    couldNotDetermine,
    temporarilyUnavailable,
};

template <> struct EnumTable<CloudKitPrivateSyncAccountStatus> {
    static constexpr std::array entries{
        EnumEntry{CloudKitPrivateSyncAccountStatus::available, "available"},
        EnumEntry{CloudKitPrivateSyncAccountStatus::noAccount, "no_account"},
        EnumEntry{CloudKitPrivateSyncAccountStatus::restricted, "restricted"},
        EnumEntry{CloudKitPrivateSyncAccountStatus::couldNotDetermine, "could_not_determine"},
        EnumEntry{CloudKitPrivateSyncAccountStatus::temporarilyUnavailable,
                  "temporarily_unavailable"},
    };
};

class SyncClientError : public std::exception {
public:
    enum class Case { iCloudUnavailable, serverSyncUnavailable, voiceHistoryUnavailable };

    explicit SyncClientError(Case errorCase) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    std::string userMessage() const { return what(); }
    const char* what() const noexcept override;

    bool operator==(const SyncClientError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

class CloudKitPrivateSyncClient {
public:
    virtual ~CloudKitPrivateSyncClient() = default;
    virtual Task<CloudKitPrivateSyncAccountStatus> accountStatus() = 0;
    // The stored record, or none when there is none yet.
    virtual Task<std::optional<CloudKitPrivateSyncEnvelope>> fetchSettings() = 0;
    virtual Task<void> saveSettings(CloudKitPrivateSyncEnvelope envelope) = 0;
};

// The client bound to one iCloud container: the record "settings-v1" in the zone
// "MurlaPrivateSync" of the user's private database. Linux has no iCloud: it keeps the identifiers
// and fails every operation with iCloudUnavailable.
class CKCloudKitPrivateSyncClient final : public CloudKitPrivateSyncClient {
public:
    static constexpr std::string_view zoneName = "MurlaPrivateSync";
    static constexpr std::string_view recordName = "settings-v1";
    // The owner name that stands for the signed-in user.
    static constexpr std::string_view currentUserOwnerName = "__defaultOwner__";

    explicit CKCloudKitPrivateSyncClient(std::string containerIdentifier);

    // "iCloud." followed by the application's identifier.
    static std::string defaultContainerIdentifier();
    const std::string& containerIdentifier() const { return containerIdentifier_; }

    Task<CloudKitPrivateSyncAccountStatus> accountStatus() override;
    Task<std::optional<CloudKitPrivateSyncEnvelope>> fetchSettings() override;
    Task<void> saveSettings(CloudKitPrivateSyncEnvelope envelope) override;

private:
    std::string containerIdentifier_;
};

// Makes the real client on first use only (under a lock, once), then forwards to it.
class LazyCloudKitPrivateSyncClient final : public CloudKitPrivateSyncClient {
public:
    using Factory = std::function<std::shared_ptr<CloudKitPrivateSyncClient>()>;

    // The default factory makes the client of the default container.
    explicit LazyCloudKitPrivateSyncClient(Factory makeClient = defaultFactory());
    static Factory defaultFactory();

    Task<CloudKitPrivateSyncAccountStatus> accountStatus() override;
    Task<std::optional<CloudKitPrivateSyncEnvelope>> fetchSettings() override;
    Task<void> saveSettings(CloudKitPrivateSyncEnvelope envelope) override;

private:
    std::shared_ptr<CloudKitPrivateSyncClient> client();

    std::mutex mutex_;
    Factory makeClient_;
    std::shared_ptr<CloudKitPrivateSyncClient> cachedClient_;
};

class MurlaServerSyncClient {
public:
    virtual ~MurlaServerSyncClient() = default;
    virtual Task<MurlaServerSyncGetResponse> fetchSettings() = 0;
    virtual Task<MurlaServerSyncPutResponse> putSettings(MurlaServerSyncPutRequest request) = 0;
};

// Fails every operation with serverSyncUnavailable.
class APIMurlaServerSyncClient final : public MurlaServerSyncClient {
public:
    Task<MurlaServerSyncGetResponse> fetchSettings() override;
    Task<MurlaServerSyncPutResponse> putSettings(MurlaServerSyncPutRequest request) override;
};

class CloudVoiceHistoryClient {
public:
    virtual ~CloudVoiceHistoryClient() = default;
    virtual Task<std::vector<VoiceSessionMetadata>> fetchHistory() = 0;
    virtual Task<void> uploadHistory(std::vector<VoiceSessionMetadata> records) = 0;
    virtual Task<void> deleteHistory() = 0;
};

// Fails every operation with voiceHistoryUnavailable.
class APICloudVoiceHistoryClient final : public CloudVoiceHistoryClient {
public:
    Task<std::vector<VoiceSessionMetadata>> fetchHistory() override;
    Task<void> uploadHistory(std::vector<VoiceSessionMetadata> records) override;
    Task<void> deleteHistory() override;
};

} // namespace murla
