/*
 * Keeps one session as JSON bytes in a secret store, under a service and account pair fixed at
 * construction. Saving, loading and clearing build the same key from that pair, so they address
 * the same item. A SecretStoreError from the store is rethrown as KeychainAuthError with its case
 * and reason kept, while errors from the JSON layer pass through unwrapped.
 */
#include "app/account/KeychainCloudAuthSessionStore.hpp"

#include "base/Json.hpp"

namespace murla {

namespace {

constexpr std::string_view kItemLabel = "Murla cloud session";

} // namespace

KeychainCloudAuthSessionStore::KeychainAuthError::KeychainAuthError(
    Case errorCase, SecretStoreError::Case storeCase, std::string message)
    : case_(errorCase), storeCase_(storeCase), message_(std::move(message)) {}

KeychainCloudAuthSessionStore::KeychainAuthError
KeychainCloudAuthSessionStore::KeychainAuthError::secretStore(const SecretStoreError& cause) {
    return KeychainAuthError(Case::secretStore, cause.errorCase(), std::string(cause.reason()));
}

// The store case has no value for "not applicable", so it is filled with failed here; it means
// something only when errorCase() is secretStore.
KeychainCloudAuthSessionStore::KeychainAuthError
KeychainCloudAuthSessionStore::KeychainAuthError::decoding() {
    return KeychainAuthError(Case::decoding, SecretStoreError::Case::failed,
                             "keyring item holds no data");
}

// The secret store is held by reference and must outlive this object.
KeychainCloudAuthSessionStore::KeychainCloudAuthSessionStore(SecretStore& secrets,
                                                             std::string service,
                                                             std::string account)
    : secrets_(secrets), service_(std::move(service)), account_(std::move(account)) {}

std::optional<CloudAuthSession> KeychainCloudAuthSessionStore::load() {
    std::optional<Bytes> stored;
    try {
        stored = secrets_.lookup(itemKey());
    } catch (const SecretStoreError& error) {
        throw KeychainAuthError::secretStore(error);
    }
    if (!stored) {
        return std::nullopt;
    }
    // An item of zero bytes is an error, not "no session": returning none here would look like a
    // normal signed-out state.
    if (stored->empty()) {
        throw KeychainAuthError::decoding();
    }
    return decodeJson<CloudAuthSession>(asStringView(*stored));
}

void KeychainCloudAuthSessionStore::save(const CloudAuthSession& session) {
    const std::string json = encodeJson(toJson(session));
    try {
        secrets_.replace(itemKey(), Bytes(json.begin(), json.end()), kItemLabel);
    } catch (const SecretStoreError& error) {
        throw KeychainAuthError::secretStore(error);
    }
}

void KeychainCloudAuthSessionStore::clear() {
    try {
        secrets_.remove(itemKey());
    } catch (const SecretStoreError& error) {
        throw KeychainAuthError::secretStore(error);
    }
}

} // namespace murla
