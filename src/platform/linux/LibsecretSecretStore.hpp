#pragma once

// The Secret Service through libsecret's synchronous API, schema "app.murla.Murla" with the
// attributes "service" and "account".
//
// Every call opens its own Secret Service session (never libsecret's cached default service, which
// would stay tied to the first bus it saw) and is bounded by a time-out: a locked keyring may
// answer a store with a password prompt that nobody is there to see. The first session is opened
// on a thread of its own as soon as the store is made, and the first lookup in the moments after
// takes it: a start reads the stored session at once, and opening a session (a new connection
// and a key exchange with the keyring) is most of a lookup's time. A lookup on a locked keyring
// answers "not found" without an error, so the store checks the keyring's locked state before it
// trusts "not found" and before it writes.

#include "platform/SecretStore.hpp"

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

class LibsecretSecretStore final : public SecretStore {
public:
    static constexpr std::string_view kSchemaName = "app.murla.Murla";

    // How long after the store is made a lookup takes the session opened ahead.
    static constexpr std::chrono::seconds kPreparedSessionKept{2};

    explicit LibsecretSecretStore(std::chrono::milliseconds timeout = std::chrono::seconds(5));
    ~LibsecretSecretStore() override;
    LibsecretSecretStore(const LibsecretSecretStore&) = delete;
    LibsecretSecretStore& operator=(const LibsecretSecretStore&) = delete;

    std::optional<Bytes> lookup(const SecretItemKey& key) override;
    void add(const SecretItemKey& key, const Bytes& secret, std::string_view label) override;
    void replace(const SecretItemKey& key, const Bytes& secret, std::string_view label) override;
    bool remove(const SecretItemKey& key) override;

    // The session bus address the store would use, or none when there is no bus to talk to.
    static std::optional<std::string> sessionBusAddress();

private:
    class Call;
    struct Session;
    struct Prepared;

    std::optional<Session> takePrepared();
    static std::optional<Bytes> lookUp(const Call& call, const SecretItemKey& key);

    std::chrono::milliseconds timeout_;
    std::mutex preparedMutex_;
    std::unique_ptr<Prepared> prepared_;
};

} // namespace murla
