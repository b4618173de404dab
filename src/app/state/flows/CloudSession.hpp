#pragma once

// The signed-in session behind every cloud call: the bearer a request carries, the one refresh
// and one retry after an authentication challenge, the single-flight refresh coordinated with
// the other running copies through the session stores, the adoption of what another copy stored,
// the local invalidation of a session the server rejected, and the stored session read at start.
// It owns the sign-in generation, which every sign-in and sign-out moves, and the refresh in
// flight.
//
// The state object owns one and hands it, in its Ports, the published properties it writes, the
// executors, the services it asks, and a function value for each call into the account setting's
// flow and the cloud dictation queue. Its tasks reach it only through its own weak pointer.

#include "app/account/CloudAuthState.hpp"
#include "app/account/MacCloudAuthCoordinationStore.hpp"
#include "app/account/MurlaAppError.hpp"
#include "app/state/flows/CloudVoiceQueuePort.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/Dates.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/AccountUsageResponse.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudAuthSessionStore.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/storage/PendingCloudVoiceJob.hpp"
#include "core/wire/StyleProfiles.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace murla {

class Clock;
class Preferences;

class CloudSession final : public std::enable_shared_from_this<CloudSession> {
public:
    // What the session reads and writes of the state object, and the calls it makes into its
    // siblings.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        Published<std::optional<CloudAuthSession>>& authSession;
        Published<CloudAuthState>& authState;
        Published<std::string>& accountErrorMessage;
        // The account's documents, dropped with a session the server rejected.
        Published<std::optional<CloudSessionResponse>>& sessionDocument;
        Published<std::optional<AccountUsageResponse>>& accountUsage;
        Published<std::vector<StyleProfileSummary>>& styleProfiles;
        Published<std::optional<std::int64_t>>& activeStyleProfileRevision;
        const Published<std::string>& apiBaseURL;
        const Published<std::string>& devUnsafeUserID;
        // Where a development bearer writes its id back.
        Preferences& defaults;
        // The account dictation setting follows the held session; reset forgets its work.
        std::function<void(const std::optional<CloudAuthSession>& session)> activateAccountSettings;
        std::function<void()> resetAccountSettings;
        // The sign-out's clean-up, once another running copy signed out.
        std::function<void()> clearAccountBoundLocalState;
        // The cloud dictation queue's owner, its work and its purges.
        CloudVoiceQueuePort& cloudVoice;
    };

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

    static std::shared_ptr<CloudSession> make(Ports ports, Stores stores);
    CloudSession(const CloudSession&) = delete;
    CloudSession& operator=(const CloudSession&) = delete;

    const Stores& stores() const { return stores_; }
    // Bumped whenever the signed-in session changes; read by reference by the flows that compare
    // it after a wait.
    const std::uint64_t& authGeneration() const { return authGeneration_; }
    // A new sign-in (or none) takes over: the generation moves and the refresh in flight is
    // cancelled and forgotten. Returns the new generation.
    std::uint64_t beginNewSignIn();
    // The sign-in the flows work for: the generation and the held session's own.
    AccountMark accountMark() const;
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
    //
    // Every cloud call goes through performAuthenticatedCloudRequest: the session is refreshed
    // first when it is due, its token is used while it is usable, and after an HTTP 401 of a call
    // that carried the held session's token the session is refreshed once and the call runs once
    // more. Refreshes are single flight. When no usable bearer can be had the caller gets
    // MurlaAppError::userFacing (unavailableBearerError); every other error of the call passes
    // through unchanged. The session object must stay alive while a request runs; one that goes
    // meanwhile ends the request with CancellationError.

    // `operation`: bearer token (std::string) -> Task<R>.
    template <class Operation>
    auto performAuthenticatedCloudRequest(Operation operation)
        -> decltype(operation(std::string())) {
        using Result = typename decltype(operation(std::string()))::value_type;
        std::optional<Result> result;
        RequestAttempt attempt = [&result, &operation](std::optional<std::string> bearer) {
            return storeRequestResult(result, operation(std::move(bearer).value_or("")));
        };
        auto request = runAuthenticatedRequest(std::move(attempt));
        co_await std::move(request);
        co_return std::move(*result);
    }

    // The same path for a request that keeps no value (the account flows', the cloud queue's).
    Task<void> performAuthenticatedCloudCall(std::function<Task<void>(std::string bearer)> attempt);

    // The inner step, for callers that fetched the bearer themselves (the cloud rewrite):
    // `operation` (optional bearer -> Task<R>) runs with `initialBearer`; only when
    // `sessionBacked` and it fails with HTTP 401 is the session refreshed and the operation run
    // once more. Never a third attempt.
    template <class Operation>
    auto performCloudRequestWithOneAuthRetry(std::optional<std::string> initialBearer,
                                             bool sessionBacked, Operation operation)
        -> decltype(operation(std::optional<std::string>())) {
        using Result = typename decltype(operation(std::optional<std::string>()))::value_type;
        std::optional<Result> result;
        RequestAttempt attempt = [&result, &operation](std::optional<std::string> bearer) {
            return storeRequestResult(result, operation(std::move(bearer)));
        };
        auto request =
            runWithOneAuthRetry(std::move(initialBearer), sessionBacked, std::move(attempt));
        co_await std::move(request);
        co_return std::move(*result);
    }

    // Joins the running refresh, or starts one when the held session is due (120 s before its
    // expiry). True when a usable session can be expected afterwards. Never throws (cancellation
    // of the caller aside).
    Task<bool> refreshIfNeeded();
    // The bearer to send now: the held session's token while it is usable (a development
    // session's only to an API on this machine); without a session, "dev-unsafe:" + the trimmed
    // development id, made only while the API is on this machine. Otherwise none. A development
    // bearer writes its trimmed id back to "murla.devUnsafeUserID".
    std::optional<std::string> bearerToken();
    // After the server rejected `failedBearerToken`: a different usable bearer (another flow's
    // newer token, or the outcome of one challenge refresh), or none.
    Task<std::optional<std::string>>
    bearerAfterAuthChallenge(std::optional<std::string> failedBearerToken);
    // The error for a request that found no usable bearer; `hadSession`: a session was held when
    // the request began. "Sign in to Murla first.", "Cloud session expired. Please sign in
    // again.", the current cloudAccountErrorMessage or "Cloud refresh failed. Murla will retry
    // automatically.".
    MurlaAppError unavailableBearerError(bool hadSession) const;
    // The held session's credentials are dead: the stored session is cleared when it is still
    // the held one, otherwise what the stores hold now is adopted. Never throws (cancellation
    // aside). Failing stores leave the session and show "Could not clear the local cloud session.
    // Try signing out again.".
    Task<void> invalidateForExpiredCredentials();

    // ---- Adoption and local invalidation --------------------------------------------------------

    // Takes over what the stores hold now (another running copy's session, or none after it
    // signed out); nothing when it equals the held session.
    void adoptPersistedElsewhere(const std::optional<CloudAuthSession>& session);
    // After the stored session was cleared because the server rejected it: drops the held session,
    // the account's pending cloud dictations and account documents; needsRefresh with "Cloud
    // session expired. Please sign in again." (longer when the dictations could not be removed).
    void completeLocalInvalidationAfterPersistenceClear();

private:
    CloudSession(Ports ports, Stores stores);

    // One try of a caller's request with a bearer; the caller keeps its value.
    using RequestAttempt = std::function<Task<void>(std::optional<std::string> bearer)>;
    template <class Result>
    static Task<void> storeRequestResult(std::optional<Result>& slot, Task<Result> call) {
        slot.emplace(co_await std::move(call));
    }
    // The session refreshed first when due, the held token (or the development bearer), then
    // the attempt with one retry after a challenge.
    Task<void> runAuthenticatedRequest(RequestAttempt attempt);
    // The attempt with `initialBearer`; only when `sessionBacked` and it fails with HTTP 401 is
    // the session refreshed and the attempt run once more.
    Task<void> runWithOneAuthRetry(std::optional<std::string> initialBearer, bool sessionBacked,
                                   RequestAttempt attempt);
    // The held session is usable now.
    bool holdsUsableSession() const;
    // A challenge refresh gave nothing: with a refresh token left the session waits for a later
    // refresh (message "Cloud refresh failed. …" unless one is shown); without one it is
    // invalidated.
    Task<void> markAuthChallengeRefreshFailureIfRetryable();
    // Starts the shared refresh for `session` under the current generation and stores it in
    // the refresh slot before returning, so every later caller joins it.
    TaskHandle<bool> startSharedRefresh(CloudAuthSession session, bool allowExistingTokenOnFailure);
    static Task<bool> runSharedRefresh(FlowGuard<CloudSession> guard, CloudAuthSession session,
                                       bool allowExistingTokenOnFailure, std::uint64_t generation);
    // One refresh attempt: the lease, the server call, the write-back for every running copy.
    // True when a usable session is held afterwards (with `allowExistingTokenOnFailure`, also
    // after a failure that left the held token usable). Never throws.
    Task<bool> performRefreshOnce(CloudAuthSession currentSession, bool allowExistingTokenOnFailure,
                                  std::uint64_t expectedGeneration);
    // The stores could not be read or written during a refresh: needsRefresh with the retry
    // message; the result of the refresh.
    bool reportStoresFailedDuringRefresh(bool allowExistingTokenOnFailure);
    void finishRestoring(const std::optional<CloudAuthSession>& session, bool failed);
    static Task<void> restoreStoredSession(FlowGuard<CloudSession> guard, Executor* blocking,
                                           Stores stores, std::uint64_t generation);

    Ports ports_;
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
