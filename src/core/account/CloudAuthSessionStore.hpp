#pragma once

// Where the signed-in session is kept between runs. The application stores it in the Secret
// Service; the in-memory store serves tests and headless runs. Callers must be ready for any
// operation of a real store to fail.

#include "core/account/CloudAuthSession.hpp"

#include <mutex>
#include <optional>

namespace murla {

class CloudAuthSessionStore {
public:
    virtual ~CloudAuthSessionStore() = default;

    virtual std::optional<CloudAuthSession> load() = 0;
    virtual void save(const CloudAuthSession& session) = 0;
    virtual void clear() = 0;
};

// Never fails; every operation holds the lock only while it copies the session in or out.
class InMemoryCloudAuthSessionStore final : public CloudAuthSessionStore {
public:
    explicit InMemoryCloudAuthSessionStore(std::optional<CloudAuthSession> initial = std::nullopt);

    std::optional<CloudAuthSession> load() override;
    void save(const CloudAuthSession& session) override;
    void clear() override;

private:
    std::mutex lock_;
    std::optional<CloudAuthSession> session_;
};

} // namespace murla
