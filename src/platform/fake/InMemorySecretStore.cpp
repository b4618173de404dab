/*
 * Keeps secrets in a map keyed by service and account, under one mutex. The four store operations
 * run the blocking check, take the lock and then let checkScriptedFailure() throw before they
 * touch an item. put() and stored() skip those checks, so a test can set up and inspect items
 * while failures are scripted.
 */
#include "platform/fake/InMemorySecretStore.hpp"

namespace murla {

// Call with mutex_ held: it reads guarded fields and cannot lock the mutex itself, which is not
// recursive. A scripted error wins over the locked state.
void InMemorySecretStore::checkScriptedFailure() const {
    if (failure_) {
        throw SecretStoreError(*failure_, "scripted failure");
    }
    if (locked_) {
        throw SecretStoreError(SecretStoreError::Case::locked);
    }
}

std::optional<Bytes> InMemorySecretStore::lookup(const SecretItemKey& key) {
    blocking_.check("InMemorySecretStore::lookup");
    std::lock_guard lock(mutex_);
    checkScriptedFailure();
    const auto found = items_.find(keyOf(key));
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void InMemorySecretStore::add(const SecretItemKey& key, const Bytes& secret, std::string_view) {
    blocking_.check("InMemorySecretStore::add");
    std::lock_guard lock(mutex_);
    checkScriptedFailure();
    // Counts adds that end as duplicates, but not those stopped by a scripted failure.
    ++adds_;
    if (raceWinner_) {
        // The rival's secret goes in under the caller's key, so the emplace below finds the key
        // occupied and throws. The rival is used up, and the next add of a new key succeeds.
        items_.emplace(keyOf(key), std::move(*raceWinner_));
        raceWinner_.reset();
    }
    if (!items_.emplace(keyOf(key), secret).second) {
        throw SecretStoreError(SecretStoreError::Case::duplicateItem);
    }
}

void InMemorySecretStore::replace(const SecretItemKey& key, const Bytes& secret, std::string_view) {
    blocking_.check("InMemorySecretStore::replace");
    std::lock_guard lock(mutex_);
    checkScriptedFailure();
    // Also creates the item when the key is absent.
    items_[keyOf(key)] = secret;
}

bool InMemorySecretStore::remove(const SecretItemKey& key) {
    blocking_.check("InMemorySecretStore::remove");
    std::lock_guard lock(mutex_);
    checkScriptedFailure();
    return items_.erase(keyOf(key)) > 0;
}

void InMemorySecretStore::failEveryCall(std::optional<SecretStoreError::Case> errorCase) {
    std::lock_guard lock(mutex_);
    failure_ = errorCase;
}

void InMemorySecretStore::setLocked(bool locked) {
    std::lock_guard lock(mutex_);
    locked_ = locked;
}

void InMemorySecretStore::raceNextAdd(Bytes winner) {
    std::lock_guard lock(mutex_);
    raceWinner_ = std::move(winner);
}

void InMemorySecretStore::put(const SecretItemKey& key, Bytes secret) {
    std::lock_guard lock(mutex_);
    items_[keyOf(key)] = std::move(secret);
}

std::optional<Bytes> InMemorySecretStore::stored(const SecretItemKey& key) const {
    std::lock_guard lock(mutex_);
    const auto found = items_.find(keyOf(key));
    if (found == items_.end()) {
        return std::nullopt;
    }
    return found->second;
}

int InMemorySecretStore::addCount() const {
    std::lock_guard lock(mutex_);
    return adds_;
}

} // namespace murla
