#pragma once

// The signed-in cloud session, kept as one item of the desktop's secret store and shared by every
// running copy of the application. Nothing is cached: every load reads the item afresh, so what
// one process saved is what the next load of any process returns.
//
// The item's secret is the session's JSON (compact, optional keys left out, dates in whole
// seconds). The store neither locks nor retries; its callers go through the session coordinator,
// which orders these calls against the shared state file under the cross-process lock.
//
// Blocking: every call is a secret-store round trip bounded by the backend's own time-out.

#include "core/account/CloudAuthSessionStore.hpp"
#include "platform/SecretStore.hpp"

#include <exception>
#include <string>
#include <string_view>

namespace murla {

class KeychainCloudAuthSessionStore final : public CloudAuthSessionStore {
public:
    static constexpr std::string_view kDefaultService = "app.murla.Murla.cloud-auth";
    static constexpr std::string_view kDefaultAccount = "murla.cloud-auth-session";

    class KeychainAuthError : public std::exception {
    public:
        enum class Case {
            secretStore, // the secret store refused the call; see storeErrorCase()
            decoding,    // the item exists but holds no data
        };

        static KeychainAuthError secretStore(const SecretStoreError& cause);
        static KeychainAuthError decoding();

        Case errorCase() const { return case_; }
        // The secret store's failure, for secretStore.
        SecretStoreError::Case storeErrorCase() const { return storeCase_; }
        // A few words for composed messages ("keyring is locked"); never a token.
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        KeychainAuthError(Case errorCase, SecretStoreError::Case storeCase, std::string message);

        Case case_;
        SecretStoreError::Case storeCase_;
        std::string message_;
    };

    explicit KeychainCloudAuthSessionStore(SecretStore& secrets,
                                           std::string service = std::string(kDefaultService),
                                           std::string account = std::string(kDefaultAccount));

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

    // None when no item exists. A secret-store failure throws KeychainAuthError; an item that is
    // not a session throws the decoder's DecodingError and stays where it is.
    std::optional<CloudAuthSession> load() override;
    // Creates the item or replaces its secret. An encoding failure throws before the store is
    // touched.
    void save(const CloudAuthSession& session) override;
    // Removing an absent item succeeds.
    void clear() override;

private:
    SecretItemKey itemKey() const { return {service_, account_}; }

    SecretStore& secrets_;
    std::string service_;
    std::string account_;
};

} // namespace murla
