/*
 * Keeps one optional session behind a mutex; load hands out a copy, so a later save or clear does
 * not alter what a caller already holds, and an empty result means nothing is stored.
 */
#include "core/account/CloudAuthSessionStore.hpp"

#include <utility>

namespace murla {

InMemoryCloudAuthSessionStore::InMemoryCloudAuthSessionStore(
    std::optional<CloudAuthSession> initial)
    : session_(std::move(initial)) {}

std::optional<CloudAuthSession> InMemoryCloudAuthSessionStore::load() {
    const std::lock_guard guard(lock_);
    return session_;
}

void InMemoryCloudAuthSessionStore::save(const CloudAuthSession& session) {
    const std::lock_guard guard(lock_);
    session_ = session;
}

void InMemoryCloudAuthSessionStore::clear() {
    const std::lock_guard guard(lock_);
    session_.reset();
}

} // namespace murla
