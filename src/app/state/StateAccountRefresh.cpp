// The authenticated request path and the shared session refresh: the bearer a cloud call
// carries, one refresh and one retry after an authentication challenge, the single-flight refresh
// coordinated with the other running copies, adoption of what they stored, and the local
// invalidation of a session the server rejected.
//
// The coordinator takes a file lock and calls the secret store, so every call to it hops to the
// blocking executor; the flows re-check the object, their cancellation and where needed the
// sign-in generation after each hop.

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "base/ExceptionText.hpp"
#include "base/Logger.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"

namespace murla {

namespace {

constexpr std::string_view kSignInFirstMessage = "Sign in to Murla first.";
using state_flow::kSessionExpiredMessage;
constexpr std::string_view kSessionExpiredPurgeFailedMessage =
    "Cloud session expired. Please sign in again. Some pending dictation files could not be "
    "removed; restart Murla and try Sign out again.";
constexpr std::string_view kRefreshRetryMessage =
    "Cloud refresh failed. Murla will retry automatically.";
constexpr std::string_view kReloadFailedMessage =
    "Could not securely reload the saved session. Murla will retry automatically.";
using state_flow::kClearFailedMessage;
using state_flow::kDevUnsafeUserIDKey;
// A development user "alice" yields the bearer "dev-unsafe:alice".
constexpr std::string_view kDevelopmentBearerPrefix = "dev-unsafe:";

std::string describeError(const std::exception_ptr& error) {
    return describeException(error, "Unknown error.");
}

// Rethrows the captured exception to look at its type, so the pointer must not be null. Only an
// API error with status 401 counts; a 403, a 500 or a network failure gives false and reaches the
// caller without a refresh.
bool isAuthenticationChallenge(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& apiError) {
        return apiError.httpStatusCode() == 401;
    } catch (...) {
        return false;
    }
}

// Any exception that is not an API error, such as one from the secret store or the file lock,
// counts as transient. The coordinator is then told that the failure was not terminal.
bool isTerminalRefreshFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& apiError) {
        return apiError.isTerminalRefreshFailure();
    } catch (...) {
        return false;
    }
}

// A token made only of whitespace counts as missing, so "  " does not make a session renewable
// here.
bool hasNonBlankRefreshToken(const CloudAuthSession& session) {
    return session.refreshToken && !unicode::trim(session.refreshToken->str()).empty();
}

// The API's base URL when it parses, else none.
std::optional<std::string> parsedBaseURL(const std::string& text) {
    if (text.empty() || !parseUriReference(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

// Usability is measured against the injected clock at the moment of the call, so the answer can
// change between two calls without the session changing.
bool MurlaAppState::holdsUsableCloudAuthSession() const {
    const auto& session = cloudAuthSession.value();
    return session && isCloudAuthSessionUsable(*session, services.currentDate());
}

// ---- The bearer and its errors ---------------------------------------------------------------

std::optional<std::string> MurlaAppState::cloudBearerToken() {
    const MurlaAPIClient client = services.makeAPIClient(apiBaseURLString.value());
    if (const auto& session = cloudAuthSession.value()) {
        // A held session shuts out the development identity even when it has expired: the result
        // is then no bearer at all, not a fall back to the code below.
        if (!isCloudAuthSessionUsable(*session, services.currentDate())) {
            return std::nullopt;
        }
        return client.bearerTokenFor(*session);
    }
    const std::string developmentUser = unicode::trim(devUnsafeUserID.value());
    // A development identity is accepted only by a server on this machine; elsewhere it would be
    // a password anyone can type, so none is made.
    if (developmentUser.empty() || !client.hasLoopbackBaseURL()) {
        return std::nullopt;
    }
    // The trimmed form is what gets stored, and only once it has passed both checks: "  alice " is
    // saved as "alice", while a blank entry or a remote server leaves the stored value untouched.
    standardDefaults_.set(kDevUnsafeUserIDKey, developmentUser);
    return std::string(kDevelopmentBearerPrefix) + developmentUser;
}

// Picks the message by what can still help the user. A session that can be renewed gives the
// current account error or, when that is blank, the retry text; a session that was lost gives the
// expiry text; otherwise the user never had one and is asked to sign in. The caller must pass
// hadSession because the refresh may have removed the session by now.
MurlaAppError MurlaAppState::unavailableCloudBearerError(bool hadSession) const {
    const auto& session = cloudAuthSession.value();
    if (session && hasNonBlankRefreshToken(*session)) {
        const std::string message = unicode::trim(cloudAccountErrorMessage.value());
        return MurlaAppError::userFacing(message.empty() ? std::string(kRefreshRetryMessage)
                                                         : message);
    }
    if (hadSession) {
        return MurlaAppError::userFacing(std::string(kSessionExpiredMessage));
    }
    return MurlaAppError::userFacing(std::string(kSignInFirstMessage));
}

// ---- The request path ------------------------------------------------------------------------

Task<void> MurlaAppState::runAuthenticatedCloudRequest(CloudRequestAttempt attempt) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // Read before the refresh, which can drop the session; afterwards an expired sign-in could not
    // be told from no sign-in.
    const bool hadSession = cloudAuthSession.value().has_value();
    // The returned flag is not needed: the bearer lookup below judges the session that is held
    // after the refresh.
    co_await refreshCloudSessionIfNeeded();
    if (!weakSelf.lock()) {
        throw CancellationError();
    }
    const std::optional<std::string> bearer = cloudBearerToken();
    if (!bearer) {
        throw unavailableCloudBearerError(hadSession);
    }
    const auto& session = cloudAuthSession.value();
    // False for a development bearer, which no session refresh can replace, so its 401 goes
    // straight to the caller.
    const bool sessionBacked = session && session->token.str() == *bearer;
    auto request = runCloudRequestWithOneAuthRetry(bearer, sessionBacked, std::move(attempt));
    co_await std::move(request);
}

Task<void> MurlaAppState::runCloudRequestWithOneAuthRetry(std::optional<std::string> initialBearer,
                                                          bool sessionBacked,
                                                          CloudRequestAttempt attempt) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // The failure is stored and handled after the try block because C++ does not allow co_await
    // inside a catch handler, and the recovery has to await.
    std::exception_ptr firstFailure;
    try {
        auto first = attempt(initialBearer);
        co_await std::move(first);
        co_return;
    } catch (...) {
        firstFailure = std::current_exception();
    }
    if (!sessionBacked || !isAuthenticationChallenge(firstFailure)) {
        std::rethrow_exception(firstFailure);
    }
    // The failed attempt may have outlived the object. The members needed for a refresh are gone
    // then, so the request ends as cancelled.
    if (!weakSelf.lock()) {
        throw CancellationError();
    }

    // The rejected token is handed over so that the refresh can recognise a session that was
    // already replaced while the request was under way.
    auto challenge = refreshedCloudBearerTokenAfterAuthChallenge(initialBearer);
    const std::optional<std::string> retryBearer = co_await std::move(challenge);
    if (!weakSelf.lock()) {
        throw CancellationError();
    }
    // Only session-backed requests get this far, hence the fixed true: the message is either the
    // refresh problem or the expiry, never the first sign-in text.
    if (!retryBearer) {
        throw unavailableCloudBearerError(true);
    }

    // This is the last attempt. A second 401 does not lead to another refresh, which keeps a
    // server that rejects every token from causing an endless loop.
    std::exception_ptr secondFailure;
    try {
        auto second = attempt(retryBearer);
        co_await std::move(second);
        co_return;
    } catch (...) {
        secondFailure = std::current_exception();
    }
    // The object is needed only to judge the held session, so without it the real failure is still
    // passed on instead of a cancellation.
    if (!weakSelf.lock()) {
        std::rethrow_exception(secondFailure);
    }
    const auto& held = cloudAuthSession.value();
    // Only a token that is still the held one is known dead; a session replaced meanwhile gets
    // its own chance with the next request.
    if (isAuthenticationChallenge(secondFailure) && held && held->token.str() == *retryBearer) {
        co_await invalidateCloudAuthSessionForExpiredCredentials();
        throw MurlaAppError::userFacing(std::string(kSessionExpiredMessage));
    }
    std::rethrow_exception(secondFailure);
}

// True means that the caller may expect a usable bearer. A refresh already running is joined, so
// concurrent requests share one server call; a new one starts only when the held session has a
// refresh token and is due.
Task<bool> MurlaAppState::refreshCloudSessionIfNeeded() {
    if (inFlightRefresh && inFlightRefresh->valid()) {
        // The handle is copied because the refresh resets the inFlightRefresh slot when it ends,
        // while this coroutine is still waiting on it.
        const TaskHandle<bool> running = *inFlightRefresh;
        co_return co_await running;
    }
    const auto& session = cloudAuthSession.value();
    if (!session) {
        co_return false;
    }
    const Timestamp now = services.currentDate();
    if (session->refreshToken) {
        if (!isCloudAuthSessionDueForRefresh(*session, now)) {
            co_return true;
        }
        // With true, a failed refresh still counts as success while the old token is usable: this
        // is renewal ahead of a request, and nobody has rejected that token yet.
        const TaskHandle<bool> refresh = startSharedCloudAuthRefresh(*session, true);
        co_return co_await refresh;
    }
    // Without a refresh token nothing can be renewed, so the session simply serves until it
    // expires.
    co_return isCloudAuthSessionUsable(*session, now);
}

Task<std::optional<std::string>> MurlaAppState::refreshedCloudBearerTokenAfterAuthChallenge(
    std::optional<std::string> failedBearerToken) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // With no rejected bearer given, each token counts as different.
    const auto differsFromRejected = [&failedBearerToken](const std::string& token) {
        return !failedBearerToken || token != *failedBearerToken;
    };
    // The held token when it is another one than the rejected bearer and still usable.
    const auto heldReplacement = [this, &differsFromRejected]() -> std::optional<std::string> {
        const auto& held = cloudAuthSession.value();
        if (held && differsFromRejected(held->token.str()) &&
            isCloudAuthSessionUsable(*held, services.currentDate())) {
            return held->token.str();
        }
        return std::nullopt;
    };

    // Another flow may have renewed the session while the request was out. If the request carried
    // token A and B is held now, B is returned at once and no refresh is spent.
    if (failedBearerToken) {
        if (auto replacement = heldReplacement()) {
            co_return replacement;
        }
    }

    bool refreshed = false;
    if (inFlightRefresh && inFlightRefresh->valid()) {
        const TaskHandle<bool> running = *inFlightRefresh;
        refreshed = co_await running;
        if (!weakSelf.lock()) {
            co_return std::nullopt;
        }
        if (refreshed) {
            // The joined refresh may have been started with allowExistingTokenOnFailure, so its
            // true can mean that the old token was kept. Comparing with the rejected bearer
            // prevents a retry with the same token.
            if (auto bearer = cloudBearerToken(); bearer && differsFromRejected(*bearer)) {
                co_return bearer;
            }
        }
    } else {
        const auto& held = cloudAuthSession.value();
        if (!held) {
            co_return std::nullopt;
        }
        // A rejected token that cannot be renewed leaves nothing to try, so the session is
        // invalidated and the caller gets no bearer.
        if (!hasNonBlankRefreshToken(*held)) {
            co_await invalidateCloudAuthSessionForExpiredCredentials();
            co_return std::nullopt;
        }
        // False is passed because the server has just refused the current token: being unexpired
        // no longer makes it good enough after a failed refresh.
        const TaskHandle<bool> refresh = startSharedCloudAuthRefresh(*held, false);
        refreshed = co_await refresh;
        if (!weakSelf.lock()) {
            co_return std::nullopt;
        }
        if (refreshed) {
            co_return cloudBearerToken();
        }
    }
    // Even without a successful refresh, a different usable session may have been adopted during
    // the wait; it is preferred to reporting a failure.
    if (auto replacement = heldReplacement()) {
        co_return replacement;
    }
    co_await markAuthChallengeRefreshFailureIfRetryable();
    co_return std::nullopt;
}

// Separates a failure that a later refresh may cure from a dead session. With a refresh token the
// session stays and only a message is published; without one it is invalidated.
Task<void> MurlaAppState::markAuthChallengeRefreshFailureIfRetryable() {
    const auto& session = cloudAuthSession.value();
    if (!session) {
        co_return;
    }
    if (hasNonBlankRefreshToken(*session)) {
        // A message already set by the refresh is kept, since it may be more specific than the
        // general retry text.
        if (unicode::trim(cloudAccountErrorMessage.value()).empty()) {
            cloudAccountErrorMessage.set(std::string(kRefreshRetryMessage));
        }
        co_return;
    }
    co_await invalidateCloudAuthSessionForExpiredCredentials();
}

// Clears the persisted session first and the local state only afterwards. When the coordinator
// reports that it did not clear, the stored session is loaded and adopted instead, so the local
// state follows what the stores hold.
Task<void> MurlaAppState::invalidateCloudAuthSessionForExpiredCredentials() {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const CloudAuthStores stores = cloudAuthStores();
    // A copy, not a reference: it is compared with the live value after the hops, and a reference
    // would always equal itself.
    const std::optional<CloudAuthSession> held = cloudAuthSession.value();
    bool cleared = false;
    std::optional<CloudAuthSession> stored;
    bool failed = false;
    try {
        cleared = co_await runBlocking(blockingExecutor_, [&] {
            return MacCloudAuthSessionCoordinator::clear(*stores.store, held,
                                                         stores.coordinationStore());
        });
        if (!cleared) {
            stored = co_await runBlocking(blockingExecutor_, [&] {
                return MacCloudAuthSessionCoordinator::load(*stores.store,
                                                            stores.coordinationStore());
            });
        }
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        // Whether the stored session is gone is unknown now, so the held one is kept and only the
        // state and the message change.
        failed = true;
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    if (failed) {
        cloudAuthState.set(CloudAuthState::needsRefresh());
        cloudAccountErrorMessage.set(std::string(kClearFailedMessage));
        co_return;
    }
    // Another flow replaced the held session while the stores were busy: the decision above was
    // about a session that is no longer held.
    if (cloudAuthSession.value() != held) {
        co_return;
    }
    if (cleared) {
        completeLocalCloudAuthInvalidationAfterPersistenceClear();
    } else {
        adoptCloudAuthSessionPersistedElsewhere(stored);
    }
}

// ---- The shared refresh ----------------------------------------------------------------------

TaskHandle<bool> MurlaAppState::startSharedCloudAuthRefresh(CloudAuthSession session,
                                                            bool allowExistingTokenOnFailure) {
    // Callers first check that no valid refresh fills the slot; starting a second one would
    // overwrite its handle and break the single flight. The generation is passed by value, so it
    // records the sign-in the refresh belongs to, even if a newer one follows.
    TaskHandle<bool> handle = spawn(
        mainThread_, runSharedCloudAuthRefresh(weak_from_this(), std::move(session),
                                               allowExistingTokenOnFailure, cloudAuthGeneration));
    inFlightRefresh = handle;
    return handle;
}

Task<bool> MurlaAppState::runSharedCloudAuthRefresh(std::weak_ptr<MurlaAppState> weakSelf,
                                                    CloudAuthSession session,
                                                    bool allowExistingTokenOnFailure,
                                                    std::uint64_t generation) {
    Task<bool> attempt;
    {
        // The strong reference lives only inside this block. Held across the await below, it would
        // keep the object alive for as long as the server call takes.
        auto self = weakSelf.lock();
        if (!self) {
            co_return false;
        }
        attempt =
            self->performRefreshOnce(std::move(session), allowExistingTokenOnFailure, generation);
    }
    bool result = false;
    // Exceptions end here, so whoever awaits the shared handle gets false and not an error from
    // inside the refresh.
    try {
        result = co_await std::move(attempt);
    } catch (...) {
        // Cancelled: whoever cancelled has published the state that holds now.
        result = false;
    }
    auto self = weakSelf.lock();
    // Adoption or invalidation moved the generation and may have started a newer refresh: only
    // the refresh of the current generation clears its own slot.
    if (self && self->cloudAuthGeneration == generation) {
        self->inFlightRefresh.reset();
    }
    co_return result;
}

// The session itself is left in place, since a store that cannot be reached says nothing about its
// validity. The result is true only for a caller that accepts the old token while that token is
// still usable.
bool MurlaAppState::reportCloudAuthStoresFailedDuringRefresh(bool allowExistingTokenOnFailure) {
    cloudAuthState.set(CloudAuthState::needsRefresh());
    cloudAccountErrorMessage.set(std::string(kReloadFailedMessage));
    return allowExistingTokenOnFailure && holdsUsableCloudAuthSession();
}

// Runs one refresh in four steps: win a claim or take over a stored session, call the server,
// write the result back, and settle a failure with the coordinator. True means that a usable
// session is held at the end. Each await is followed by stillWanted, because members may not be
// touched once the object is gone.
Task<bool> MurlaAppState::performRefreshOnce(CloudAuthSession currentSession,
                                             bool allowExistingTokenOnFailure,
                                             std::uint64_t expectedGeneration) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    // The closures sent to the blocking executor use only locals of this coroutine, such as these
    // stores, and no members of the object, which may be destroyed meanwhile.
    const CloudAuthStores stores = cloudAuthStores();
    Executor& blocking = blockingExecutor_;
    // After a hop: the object is still there and nobody cancelled this refresh (a cancelling
    // flow publishes its own state).
    const auto stillWanted = [&weakSelf] { return weakSelf.lock() && !isCancelled(); };

    // 1. A claim on the refresh, or the session to continue with.
    const std::string owner = Uuid::random().lowercaseString();
    std::optional<MacCloudAuthRefreshClaim> claim;
    while (!claim) {
        // This default stands when the session has no refresh token: the coordinator is not asked,
        // and the loop ends in the "use" branch below.
        MacCloudAuthRefreshPreparation preparation =
            MacCloudAuthRefreshPreparation::use(currentSession);
        bool failed = false;
        if (currentSession.refreshToken) {
            try {
                preparation = co_await runBlocking(blocking, [&] {
                    return MacCloudAuthSessionCoordinator::prepareRefresh(
                        currentSession, owner, *stores.store, stores.coordinationStore());
                });
            } catch (...) {
                // A cancellation lands here too. The stillWanted check right after it returns
                // first, so a cancelled refresh does not publish a store failure.
                failed = true;
            }
            if (!stillWanted()) {
                co_return false;
            }
        }
        // The refresh cannot be claimed yet, so it pauses and asks again. The loop has no limit of
        // its own; it ends with a claim, a session to use, a failure or a cancellation.
        if (!failed && preparation.kind == MacCloudAuthRefreshPreparation::Kind::wait) {
            try {
                co_await sleepFor(kCloudAuthLeaseRetryPause);
            } catch (...) {
                failed = true;
            }
            if (!stillWanted()) {
                co_return false;
            }
            if (!failed) {
                continue;
            }
        }
        if (failed) {
            // A moved generation means that another flow has published a newer state, which this
            // older failure must not overwrite.
            if (cloudAuthGeneration != expectedGeneration) {
                co_return false;
            }
            co_return reportCloudAuthStoresFailedDuringRefresh(allowExistingTokenOnFailure);
        }
        if (preparation.kind == MacCloudAuthRefreshPreparation::Kind::use) {
            const std::optional<CloudAuthSession>& given = preparation.session;
            const auto& held = cloudAuthSession.value();
            // The stored credential is the one already held, so there is nothing to adopt and the
            // generation stays as it is. A different or absent one goes through adoption.
            if (given && held && held->hasSamePersistedCredential(*given)) {
                co_return isCloudAuthSessionUsable(*given, services.currentDate());
            }
            adoptCloudAuthSessionPersistedElsewhere(given);
            // An absent session was adopted as a sign-out just above; the test for it also guards
            // the dereference.
            co_return given&& isCloudAuthSessionUsable(*given, services.currentDate());
        }
        claim = preparation.claim;
    }

    // 2. The server call. The lease lapses by itself when nothing is sent.
    const std::optional<std::string> baseURL = parsedBaseURL(apiBaseURLString.value());
    if (!baseURL) {
        co_return false;
    }
    const MurlaAPIClient client = services.makeAPIClient(*baseURL);
    std::optional<CloudAuthSession> stored;
    std::exception_ptr failure;
    std::optional<CloudAuthSession> refreshed;
    try {
        // The token and the rotation ID are both taken from the claim, not from currentSession, so
        // the server sees exactly what the coordinator granted.
        AuthRefreshRequest request(claim->refreshToken, claim->rotationID);
        auto call = client.refreshAuthorization(std::move(request));
        const AuthSessionResponse response = co_await std::move(call);
        if (!stillWanted()) {
            co_return false;
        }
        const std::optional<Timestamp> expiresAt = response.expiryDate();
        // Only an expiry that was sent but could not be parsed is logged; a response without one
        // is accepted silently.
        if (response.expiresAt && !expiresAt) {
            SystemLogger::shared().info(
                LogCategory::network,
                "the refreshed session's expiry could not be read; it is kept without one");
        }
        refreshed = claim->session.withRefreshedToken(response.token, response.tokenType,
                                                      response.refreshToken, expiresAt,
                                                      services.currentDate());
    } catch (...) {
        failure = std::current_exception();
    }
    // Also catches a cancellation that was recorded as a failure above, before it could be
    // reported to the coordinator as a failed refresh.
    if (!stillWanted()) {
        co_return false;
    }

    // 3. Success: write back for every running copy, then publish.
    if (refreshed) {
        try {
            stored = co_await runBlocking(blocking, [&] {
                return MacCloudAuthSessionCoordinator::completeRefresh(
                    *claim, *refreshed, *stores.store, stores.coordinationStore());
            });
        } catch (...) {
            // A failed write-back falls through to step 4 just like a failed call, and the new
            // tokens are not published.
            failure = std::current_exception();
        }
        if (!stillWanted()) {
            co_return false;
        }
        if (!failure) {
            // Nothing came back from the stores, which is treated as a session removed elsewhere:
            // the local side signs out too.
            if (!stored) {
                adoptCloudAuthSessionPersistedElsewhere(std::nullopt);
                co_return false;
            }
            // Direct publishing needs both that the stores kept this very result and that no other
            // flow has moved the generation. If this refresh produced B but the stores returned C,
            // C is adopted instead.
            if (stored->hasSamePersistedCredential(*refreshed) &&
                cloudAuthGeneration == expectedGeneration) {
                // The generation is not raised here, so runSharedCloudAuthRefresh still recognises
                // its own slot and clears it.
                cloudAuthSession.set(stored);
                cloudAuthState.set(isCloudAuthSessionUsable(*stored, services.currentDate())
                                       ? CloudAuthState::signedIn()
                                       : CloudAuthState::needsRefresh());
            } else {
                adoptCloudAuthSessionPersistedElsewhere(stored);
            }
            recordLocalProcessing("cloud_auth.session.refresh", "Refreshed cloud session");
            co_return isCloudAuthSessionUsable(*stored, services.currentDate());
        }
    }

    // 4. Failure (of the call, or of the write-back after it).
    const bool terminal = isTerminalRefreshFailure(failure);
    const std::string description = describeError(failure);
    MacCloudAuthRefreshFailureResolution resolution;
    bool failed = false;
    try {
        resolution = co_await runBlocking(blocking, [&] {
            return MacCloudAuthSessionCoordinator::handleRefreshFailure(
                *claim, terminal, *stores.store, stores.coordinationStore());
        });
    } catch (...) {
        failed = true;
    }
    if (!stillWanted()) {
        co_return false;
    }
    if (failed) {
        co_return reportCloudAuthStoresFailedDuringRefresh(allowExistingTokenOnFailure);
    }
    // The persisted session is gone, so the local one has to follow. The invalidation may cancel
    // the handle of this very refresh; nothing is awaited after it, so the record and the result
    // are still delivered.
    if (resolution.sourceCleared) {
        completeLocalCloudAuthInvalidationAfterPersistenceClear();
        recordLocalProcessing("cloud_auth.session.refresh_failed",
                              "Refresh failed: " + description);
        co_return false;
    }
    if (!resolution.session) {
        adoptCloudAuthSessionPersistedElsewhere(std::nullopt);
        co_return false;
    }
    // The stores hold another credential than the one this refresh began with, so the failure says
    // nothing about it. It is adopted and judged by its own expiry.
    if (!resolution.session->hasSamePersistedCredential(currentSession)) {
        adoptCloudAuthSessionPersistedElsewhere(resolution.session);
        co_return isCloudAuthSessionUsable(*resolution.session, services.currentDate());
    }
    const bool usable = holdsUsableCloudAuthSession();
    cloudAuthState.set(usable ? CloudAuthState::signedIn() : CloudAuthState::needsRefresh());
    cloudAccountErrorMessage.set(std::string(kRefreshRetryMessage));
    recordLocalProcessing("cloud_auth.session.refresh_transient_failed",
                          "Refresh failed without invalidating the stored session: " + description);
    // With a token that has five minutes left, the refresh ahead of a request gets true and
    // carries on, while the one after a 401 gets false although the state says signed in.
    co_return allowExistingTokenOnFailure&& usable;
}

// ---- Adoption and local invalidation ---------------------------------------------------------

void MurlaAppState::adoptCloudAuthSessionPersistedElsewhere(
    const std::optional<CloudAuthSession>& session) {
    // Adopting the same session again has no effect: the generation stays, and a running refresh
    // keeps its slot.
    if (cloudAuthSession.value() == session) {
        return;
    }
    // Raised before the rest, so a refresh from the earlier sign-in can neither clear a newer slot
    // nor publish its result directly.
    ++cloudAuthGeneration;
    // Dropped, not cancelled: it finds the generation moved and leaves the slot alone.
    inFlightRefresh.reset();
    reconcilePendingCloudVoiceOwnerScope(session ? std::optional(cloudVoiceOwnerScope(*session))
                                                 : std::nullopt);
    cloudAuthSession.set(session);
    activateAccountDictationSettingsScope(session);
    if (!session) {
        // Signed out, not in need of a refresh: the session was removed on purpose or by another
        // copy, so no expiry message is set here.
        cloudAuthState.set(CloudAuthState::signedOut());
        clearAccountBoundLocalStateForSignOut();
        recordLocalProcessing("cloud_auth.session.keychain_reconciled",
                              "Observed a session removed by another Murla process");
        return;
    }
    cloudAuthState.set(isCloudAuthSessionUsable(*session, services.currentDate())
                           ? CloudAuthState::signedIn()
                           : CloudAuthState::needsRefresh());
    recordLocalProcessing("cloud_auth.session.keychain_reconciled",
                          "Adopted a newer session from Keychain");
}

void MurlaAppState::completeLocalCloudAuthInvalidationAfterPersistenceClear() {
    // Taken before the session and the active scope are cleared below, because the purge needs to
    // know whose dictations to delete.
    const std::optional<CloudVoiceOwnerScope> ownerScope = currentCloudVoiceOwnerScope();
    ++cloudAuthGeneration;
    if (inFlightRefresh && inFlightRefresh->valid()) {
        // Unlike adoption, this cancels the running refresh: it works for credentials that no
        // longer exist. Raising the generation first means that its late end leaves the slot
        // alone.
        inFlightRefresh->cancel();
    }
    inFlightRefresh.reset();
    cancelPendingCloudVoiceOperations();
    resetAccountDictationSettingsSynchronization();
    if (ownerScope) {
        // The message says more once the queue could not be deleted, unless another has taken
        // its place by then.
        auto tellPurgeFailure = [](std::weak_ptr<MurlaAppState> weakSelf,
                                   TaskHandle<bool> purge) -> Task<void> {
            const bool purged = co_await purge;
            auto self = weakSelf.lock();
            // The object may be gone by the time the purge ends, and a message about something
            // else must not be replaced, so both are checked before the text changes.
            if (!purged && self &&
                self->cloudAccountErrorMessage.value() == kSessionExpiredMessage) {
                self->cloudAccountErrorMessage.set(std::string(kSessionExpiredPurgeFailedMessage));
            }
        };
        // The coroutine receives its data as parameters and captures nothing. Parameters are kept
        // in the coroutine's frame, whereas captures would live in the closure, which is destroyed
        // at the end of this block while the purge may still be running.
        spawn(mainThread_,
              tellPurgeFailure(weak_from_this(), purgePendingCloudVoiceScope(*ownerScope)));
    }
    cloudVoiceQueue_->setActiveOwnerScope(std::nullopt);
    cloudAuthSession.set(std::nullopt);
    activateAccountDictationSettingsScope(std::nullopt);
    // Set to needs-refresh, where the adoption of a removed session sets signed-out; together with
    // the expiry message it asks the user to sign in again.
    cloudAuthState.set(CloudAuthState::needsRefresh());
    cloudAccountErrorMessage.set(std::string(kSessionExpiredMessage));
    // These values go with the session, so nothing loaded for the former account stays on display
    // after it.
    cloudSession.set(std::nullopt);
    accountUsage.set(std::nullopt);
    styleProfiles.set({});
    activeStyleProfileRevision.set(std::nullopt);
}

} // namespace murla
