#pragma once

// The only way the application reads or changes the stored cloud session. It keeps the session in
// the secret store and the shared coordination state file consistent across every running copy:
// which session is stored, how a new one is installed or the stored one cleared, whether this
// process may refresh now (one 5-second lease at a time across processes), must wait, or should
// take the session another process already refreshed, and how a refresh's outcome is written back.
//
// With a coordination store each operation is one critical section of its lock, secret-store
// calls included; without one (no data folder) a simpler variant works on the session store alone,
// without lease, rotation or generation. Every error of either store reaches the caller unchanged.
//
// Blocking: every operation takes a file lock and calls the secret store; run it off the main
// thread.

#include "app/account/MacCloudAuthCoordinationStore.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudAuthSessionStore.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace murla {

struct MacCloudAuthRefreshClaim {
    // The stored session being refreshed.
    CloudAuthSession session;
    // What to present to the server.
    std::string refreshToken;
    // The state's generation when the lease was granted; none without coordination.
    std::optional<std::uint64_t> coordinationGeneration{};
    // Sent with the refresh request.
    std::string rotationID;
    // None without coordination.
    std::optional<std::string> leaseOwner{};
    // Stable id of refreshToken.
    std::string baseRefreshID;

    bool operator==(const MacCloudAuthRefreshClaim&) const = default;
};

struct MacCloudAuthRefreshPreparation {
    enum class Kind {
        use,     // do not refresh; continue with `session` (none: signed out)
        refresh, // this caller holds the lease and refreshes now with `claim`
        wait,    // another owner holds a live lease; ask again later
    };

    Kind kind = Kind::wait;
    std::optional<CloudAuthSession> session{};
    std::optional<MacCloudAuthRefreshClaim> claim{};

    static MacCloudAuthRefreshPreparation use(std::optional<CloudAuthSession> session) {
        return {Kind::use, std::move(session), std::nullopt};
    }
    static MacCloudAuthRefreshPreparation refresh(MacCloudAuthRefreshClaim claim) {
        return {Kind::refresh, std::nullopt, std::move(claim)};
    }
    static MacCloudAuthRefreshPreparation wait() {
        return {Kind::wait, std::nullopt, std::nullopt};
    }

    bool operator==(const MacCloudAuthRefreshPreparation&) const = default;
};

struct MacCloudAuthRefreshFailureResolution {
    // What the caller continues with; none means signed out.
    std::optional<CloudAuthSession> session{};
    // True only when this call removed the stored session because the failure was terminal.
    bool sourceCleared = false;

    bool operator==(const MacCloudAuthRefreshFailureResolution&) const = default;
};

class MacCloudAuthSessionCoordinator {
public:
    MacCloudAuthSessionCoordinator() = delete;

    static constexpr std::chrono::seconds kLeaseDuration{5};

    // The stored session (none when signed out).
    static std::optional<CloudAuthSession> load(CloudAuthSessionStore& store,
                                                const MacCloudAuthCoordinationStore* coordination);

    // Stores a new sign-in for every running copy and returns it as stored (a session without
    // generation gets a fresh one).
    static CloudAuthSession install(CloudAuthSession session, CloudAuthSessionStore& store,
                                    const MacCloudAuthCoordinationStore* coordination);

    // Clears the stored session; with `ifMatches`, only when the stored one has that credential.
    // Returns whether it cleared.
    static bool clear(CloudAuthSessionStore& store,
                      const std::optional<CloudAuthSession>& ifMatches,
                      const MacCloudAuthCoordinationStore* coordination);

    // Before every refresh. `owner` is the caller's opaque id for one refresh attempt; after
    // `wait` ask again with the same original and owner.
    static MacCloudAuthRefreshPreparation
    prepareRefresh(const CloudAuthSession& original, const std::string& owner,
                   CloudAuthSessionStore& store, const MacCloudAuthCoordinationStore* coordination);

    // After the server returned `refreshed` for `claim`: the session to continue with.
    static std::optional<CloudAuthSession>
    completeRefresh(const MacCloudAuthRefreshClaim& claim, const CloudAuthSession& refreshed,
                    CloudAuthSessionStore& store,
                    const MacCloudAuthCoordinationStore* coordination);

    // After a refresh for `claim` failed; `terminal` when the refresh token can never work again.
    static MacCloudAuthRefreshFailureResolution
    handleRefreshFailure(const MacCloudAuthRefreshClaim& claim, bool terminal,
                         CloudAuthSessionStore& store,
                         const MacCloudAuthCoordinationStore* coordination);
};

} // namespace murla
