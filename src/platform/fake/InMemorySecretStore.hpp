#pragma once

// A secret store in memory for tests and headless runs. It can be told to fail the way a real
// keyring does: every call with a given error, a locked keyring, or a racing creator that adds
// the item just before our add.

#include "base/async/BlockingCheck.hpp"
#include "platform/SecretStore.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace murla {

class InMemorySecretStore final : public SecretStore {
public:
    // Blocking calls made on `main` (in a task running there, or outside any task on its thread)
    // end the process, as the real backend's do in builds with assertions on; nullptr stops the
    // check. For flows on virtual time that must hop to the blocking executor.
    void failBlockingCallsOn(const MainThread* main) { blocking_.watch(main); }

    std::optional<Bytes> lookup(const SecretItemKey& key) override;
    void add(const SecretItemKey& key, const Bytes& secret, std::string_view label) override;
    void replace(const SecretItemKey& key, const Bytes& secret, std::string_view label) override;
    bool remove(const SecretItemKey& key) override;

    // Every call throws this error until cleared with nullopt.
    void failEveryCall(std::optional<SecretStoreError::Case> errorCase);
    // Lookups and changes throw `locked`.
    void setLocked(bool locked);
    // The next add finds `winner` stored by someone else first and reports a duplicate.
    void raceNextAdd(Bytes winner);

    // Direct access, bypassing the scripted failures.
    void put(const SecretItemKey& key, Bytes secret);
    std::optional<Bytes> stored(const SecretItemKey& key) const;
    int addCount() const;

private:
    using Key = std::pair<std::string, std::string>;
    static Key keyOf(const SecretItemKey& key) { return {key.service, key.account}; }
    void checkScriptedFailure() const;

    mutable std::mutex mutex_;
    std::map<Key, Bytes> items_;
    std::optional<SecretStoreError::Case> failure_;
    bool locked_ = false;
    std::optional<Bytes> raceWinner_;
    int adds_ = 0;
    BlockingCallCheck blocking_;
};

} // namespace murla
