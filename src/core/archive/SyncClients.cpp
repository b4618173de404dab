/*
 * Every operation of the concrete iCloud, server and voice history clients throws a
 * SyncClientError before it uses an argument or a member. The working logic is in the lazy iCloud
 * wrapper: the first operation builds a client through the factory, a mutex guards the cached
 * pointer, and each operation is then awaited on that client. With the default factory the inner
 * client is the failing one, so the wrapper's operations fail as well.
 */
#include "core/archive/SyncClients.hpp"

#include "base/AppPaths.hpp"

namespace murla {

const char* SyncClientError::what() const noexcept {
    // Without a default label a compiler can warn about a new case that has no message; the return
    // after the switch covers values outside the enumerators. The texts are literals, so the
    // pointer stays valid after the exception is gone.
    switch (case_) {
    case Case::iCloudUnavailable:
        return "iCloud sync is not available on Linux.";
    case Case::serverSyncUnavailable:
        return "Syncing settings with the Murla server is not available in this version.";
    case Case::voiceHistoryUnavailable:
        return "Cloud voice history is not available in this version.";
    }
    return "Sync is not available.";
}

// ---- iCloud ----------------------------------------------------------------------------------

CKCloudKitPrivateSyncClient::CKCloudKitPrivateSyncClient(std::string containerIdentifier)
    : containerIdentifier_(std::move(containerIdentifier)) {}

std::string CKCloudKitPrivateSyncClient::defaultContainerIdentifier() {
    return "iCloud." + std::string(kApplicationId);
}

Task<CloudKitPrivateSyncAccountStatus> CKCloudKitPrivateSyncClient::accountStatus() {
    // The unreachable co_return makes this function a coroutine. Without it the throw would leave
    // the call itself instead of being raised in the coroutine's body. The other failing
    // operations use the same pattern.
    throw SyncClientError(SyncClientError::Case::iCloudUnavailable);
    co_return CloudKitPrivateSyncAccountStatus::couldNotDetermine;
}

Task<std::optional<CloudKitPrivateSyncEnvelope>> CKCloudKitPrivateSyncClient::fetchSettings() {
    throw SyncClientError(SyncClientError::Case::iCloudUnavailable);
    co_return std::nullopt;
}

Task<void> CKCloudKitPrivateSyncClient::saveSettings(CloudKitPrivateSyncEnvelope /*envelope*/) {
    throw SyncClientError(SyncClientError::Case::iCloudUnavailable);
    co_return;
}

LazyCloudKitPrivateSyncClient::LazyCloudKitPrivateSyncClient(Factory makeClient)
    : makeClient_(std::move(makeClient)) {}

LazyCloudKitPrivateSyncClient::Factory LazyCloudKitPrivateSyncClient::defaultFactory() {
    return [] {
        return std::make_shared<CKCloudKitPrivateSyncClient>(
            CKCloudKitPrivateSyncClient::defaultContainerIdentifier());
    };
}

std::shared_ptr<CloudKitPrivateSyncClient> LazyCloudKitPrivateSyncClient::client() {
    // The lock is held while the factory runs, so concurrent first callers wait and share one
    // client. The factory must not call back into this wrapper, as the mutex is not recursive. If
    // it throws, nothing is cached and the next call tries again.
    const std::lock_guard lock(mutex_);
    if (!cachedClient_) {
        cachedClient_ = makeClient_();
    }
    return cachedClient_;
}

Task<CloudKitPrivateSyncAccountStatus> LazyCloudKitPrivateSyncClient::accountStatus() {
    // The local shared pointer lives in the coroutine frame and keeps the client alive across the
    // suspension, while the mutex is already released.
    const auto real = client();
    co_return co_await real->accountStatus();
}

Task<std::optional<CloudKitPrivateSyncEnvelope>> LazyCloudKitPrivateSyncClient::fetchSettings() {
    const auto real = client();
    co_return co_await real->fetchSettings();
}

Task<void> LazyCloudKitPrivateSyncClient::saveSettings(CloudKitPrivateSyncEnvelope envelope) {
    const auto real = client();
    co_await real->saveSettings(std::move(envelope));
}

// ---- server settings sync and voice history ---------------------------------------------------

Task<MurlaServerSyncGetResponse> APIMurlaServerSyncClient::fetchSettings() {
    throw SyncClientError(SyncClientError::Case::serverSyncUnavailable);
    co_return MurlaServerSyncGetResponse{};
}

Task<MurlaServerSyncPutResponse>
APIMurlaServerSyncClient::putSettings(MurlaServerSyncPutRequest /*request*/) {
    throw SyncClientError(SyncClientError::Case::serverSyncUnavailable);
    co_return MurlaServerSyncPutResponse{};
}

Task<std::vector<VoiceSessionMetadata>> APICloudVoiceHistoryClient::fetchHistory() {
    // Throws instead of giving an empty list, which would look like a history without records.
    throw SyncClientError(SyncClientError::Case::voiceHistoryUnavailable);
    co_return std::vector<VoiceSessionMetadata>{};
}

Task<void>
APICloudVoiceHistoryClient::uploadHistory(std::vector<VoiceSessionMetadata> /*records*/) {
    throw SyncClientError(SyncClientError::Case::voiceHistoryUnavailable);
    co_return;
}

Task<void> APICloudVoiceHistoryClient::deleteHistory() {
    throw SyncClientError(SyncClientError::Case::voiceHistoryUnavailable);
    co_return;
}

} // namespace murla
