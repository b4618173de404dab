#pragma once

// The signed-in session behind every cloud call: the bearer a request carries, the one refresh
// and one retry after an authentication challenge, the single-flight refresh coordinated with
// the other running copies through the session stores, the adoption of what another copy stored,
// the local invalidation of a session the server rejected, and the stored session read at start.
// It owns the sign-in generation, which every sign-in and sign-out moves, and the refresh in
// flight.
//
// The state object owns one and forwards the operations the rest of the application calls. A
// session change reaches most of the state object (the published session and its messages, the
// cloud dictation queue, the account dictation setting, the account-bound clean-up, the activity
// log), so the object holds the state object by reference: it is made and destroyed with it, and
// its tasks reach it only through the state object's weak pointer.

#include "app/account/MacCloudAuthCoordinationStore.hpp"
#include "app/account/MurlaAppError.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudAuthSessionStore.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murla {

class MurlaAppState;

class CloudSession final {
public:
    // One try of a caller's request with a bearer; the caller keeps its value.
    using RequestAttempt = std::function<Task<void>(std::optional<std::string> bearer)>;

    // The stores every coordinator call works on, copied so that blocking work never reaches
    // into a state object that went meanwhile.
    struct Stores {
        std::shared_ptr<CloudAuthSessionStore> store;
        std::optional<MacCloudAuthCoordinationStore> coordination;
        const MacCloudAuthCoordinationStore* coordinationStore() const {
            return coordination ? &*coordination : nullptr;
        }
    };

    // The pause between two lease requests while another running copy refreshes.
    static constexpr std::chrono::milliseconds kLeaseRetryPause{100};

    CloudSession(MurlaAppState& state, Stores stores);
    CloudSession(const CloudSession&) = delete;
    CloudSession& operator=(const CloudSession&) = delete;

    const Stores& stores() const { return stores_; }
    // Bumped whenever the signed-in session changes; read by reference by the flows that compare
    // it after a wait.
    const std::uint64_t& authGeneration() const { return authGeneration_; }
    // A new sign-in (or none) takes over: the generation moves and the refresh in flight is
    // cancelled and forgotten. Returns the new generation.
    std::uint64_t beginNewSignIn();
    // Forgets the refresh in flight without cancelling it: it finds the generation moved and
    // leaves the slot alone.
    void dropRefresh() { inFlightRefresh_.reset(); }

    // ---- The stored session at start ------------------------------------------------------------

    // Reads the stored session off the main thread (once, at creation) and publishes it; the
    // local owner of the account dictation setting is active until then.
    void restoreStored();
    // The same read, awaited.
    Task<void> loadStored();

    // ---- The request path -----------------------------------------------------------------------

    // The session refreshed first when due, the held token (or the development bearer), then
    // the attempt with one retry after a challenge.
    Task<void> runAuthenticatedRequest(RequestAttempt attempt);
    // The attempt with `initialBearer`; only when `sessionBacked` and it fails with HTTP 401 is
    // the session refreshed and the attempt run once more.
    Task<void> runWithOneAuthRetry(std::optional<std::string> initialBearer, bool sessionBacked,
                                   RequestAttempt attempt);
    Task<bool> refreshIfNeeded();
    // A development bearer writes its trimmed id back to "murla.devUnsafeUserID".
    std::optional<std::string> bearerToken();
    Task<std::optional<std::string>>
    bearerAfterAuthChallenge(std::optional<std::string> failedBearerToken);
    // "Sign in to Murla first.", "Cloud session expired. Please sign in again.", the current
    // cloudAccountErrorMessage or "Cloud refresh failed. Murla will retry automatically.".
    MurlaAppError unavailableBearerError(bool hadSession) const;
    // Failing stores leave the session and show "Could not clear the local cloud session. Try
    // signing out again.".
    Task<void> invalidateForExpiredCredentials();

    // ---- Adoption and local invalidation --------------------------------------------------------

    void adoptPersistedElsewhere(const std::optional<CloudAuthSession>& session);
    // After the stored session was cleared because the server rejected it: drops the held session,
    // the account's pending cloud dictations and account documents; needsRefresh with "Cloud
    // session expired. Please sign in again." (longer when the dictations could not be removed).
    void completeLocalInvalidationAfterPersistenceClear();

private:
    // The held session is usable now.
    bool holdsUsableSession() const;
    // A challenge refresh gave nothing: with a refresh token left the session waits for a later
    // refresh (message "Cloud refresh failed. …" unless one is shown); without one it is
    // invalidated.
    Task<void> markAuthChallengeRefreshFailureIfRetryable();
    // Starts the shared refresh for `session` under the current generation and stores it in
    // the refresh slot before returning, so every later caller joins it.
    TaskHandle<bool> startSharedRefresh(CloudAuthSession session, bool allowExistingTokenOnFailure);
    static Task<bool> runSharedRefresh(std::weak_ptr<MurlaAppState> weakState,
                                       CloudAuthSession session, bool allowExistingTokenOnFailure,
                                       std::uint64_t generation);
    // One refresh attempt: the lease, the server call, the write-back for every running copy.
    // True when a usable session is held afterwards (with `allowExistingTokenOnFailure`, also
    // after a failure that left the held token usable). Never throws.
    Task<bool> performRefreshOnce(CloudAuthSession currentSession, bool allowExistingTokenOnFailure,
                                  std::uint64_t expectedGeneration);
    // The stores could not be read or written during a refresh: needsRefresh with the retry
    // message; the result of the refresh.
    bool reportStoresFailedDuringRefresh(bool allowExistingTokenOnFailure);
    void finishRestoring(const std::optional<CloudAuthSession>& session, bool failed);
    static Task<void> restoreStoredSession(std::weak_ptr<MurlaAppState> weakState,
                                           Executor* blocking, Stores stores,
                                           std::uint64_t generation);

    MurlaAppState& state_;
    const Stores stores_;
    std::uint64_t authGeneration_ = 0;
    // The single-flight token refresh.
    std::optional<TaskHandle<bool>> inFlightRefresh_;

    // A refresh attempt's steps work on the session, its stores and the generation.
    friend class CloudSessionRefreshAttempt;
    // Tests arrange and read the refresh slot and the generation through the state object's one
    // accessor.
    friend struct MurlaAppStateTestAccess;
};

} // namespace murla
