#pragma once

// The desktop's secret store (the Secret Service on Linux): small binary secrets filed under a
// service and an account. There is no plain-text fallback anywhere: when no store is reachable,
// the feature that needs the secret fails with the store's own message.
//
// Threads: every SecretStore method can block. Each one is a D-Bus conversation with the secret
// service, which may wait on an unlock prompt; a watchdog ends it with SecretStoreError(timedOut)
// after the store's time-out (5 s by default). Call them on the blocking executor (runBlocking),
// never on the main thread: builds with assertions on end the process when one is.

#include "base/Bytes.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct SecretItemKey {
    std::string service;
    std::string account;

    bool operator==(const SecretItemKey&) const = default;
};

class SecretStoreError : public std::exception {
public:
    enum class Case {
        noSessionBus,       // no D-Bus session bus to talk to
        serviceUnavailable, // a bus, but nothing on it provides the Secret Service
        locked,             // the keyring is locked; answers from it cannot be trusted
        timedOut,           // no answer in time (a store may wait on a password prompt)
        duplicateItem,      // add() found the item already there
        failed,             // any other error the store reported
    };

    // `detail` is for logs: the backend's own error text, never a secret.
    explicit SecretStoreError(Case errorCase, std::string detail = {});

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    // A few words for composed messages ("keyring is locked").
    std::string_view reason() const;
    std::string userMessage() const;
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Case case_;
    std::string detail_;
    std::string message_;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The secret, or none when no such item exists. "None" is only answered when it can be
    // trusted: a locked keyring, a missing service or a failed call throws SecretStoreError.
    virtual std::optional<Bytes> lookup(const SecretItemKey& key) = 0;
    // Creates the item; an existing item is never overwritten (duplicateItem).
    virtual void add(const SecretItemKey& key, const Bytes& secret, std::string_view label) = 0;
    // Creates the item or replaces its secret.
    virtual void replace(const SecretItemKey& key, const Bytes& secret, std::string_view label) = 0;
    // True when an item was removed.
    virtual bool remove(const SecretItemKey& key) = 0;
};

} // namespace murla
