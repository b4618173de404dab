// The authenticated request path and the shared session refresh: the bearer a cloud call
// carries, one refresh and one retry after an authentication challenge, the single-flight refresh
// coordinated with the other running copies, adoption of what they stored, the local
// invalidation of a session the server rejected, and the stored session read at start.
//
// The coordinator takes a file lock and calls the secret store, so every call to it hops to the
// blocking executor; the flows re-check the object, their cancellation and where needed the
// sign-in generation after each hop.

#include "app/state/flows/CloudSession.hpp"

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "base/ExceptionText.hpp"
#include "base/Logger.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/Sleep.hpp"

namespace murla {

namespace {

// The sign-in message is the last choice, used when no session was held as the request began. The
// other texts here cover a session that ended, a refresh that may still succeed and a store that
// could not be read.
constexpr std::string_view kSignInFirstMessage = "Sign in to Murla first.";
using state_flow::kSessionExpiredMessage;
// Takes the place of the plain expired message when the purge of the queued dictation files
// reports false.
constexpr std::string_view kSessionExpiredPurgeFailedMessage =
    "Cloud session expired. Please sign in again. Some pending dictation files could not be "
    "removed; restart Murla and try Sign out again.";
constexpr std::string_view kRefreshRetryMessage =
    "Cloud refresh failed. Murla will retry automatically.";
constexpr std::string_view kReloadFailedMessage =
    "Could not securely reload the saved session. Murla will retry automatically.";
constexpr std::string_view kCouldNotLoadSessionMessage =
    "Could not load the saved cloud session securely. Sign in again.";
using state_flow::kClearFailedMessage;
using state_flow::kDevUnsafeUserIDKey;
constexpr std::string_view kDevelopmentBearerPrefix = "dev-unsafe:";

std::string describeError(const std::exception_ptr& error) {
    return describeException(error, "Unknown error.");
}

// An exception_ptr can be inspected only by rethrowing it, so the pointer must not be null. Status
// 401 of an API error is the one case that counts; a 403, a network failure or a cancellation
// gives false and so leads to no refresh and no retry.
bool isAuthenticationChallenge(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& apiError) {
        return apiError.httpStatusCode() == 401;
    } catch (...) {
        return false;
    }
}

// Sorts a failed refresh into terminal or retryable. An exception that is not an API error, such
// as a store or network failure, counts as retryable, so it does not by itself end the session.
bool isTerminalRefreshFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const MurlaAPIError& apiError) {
        return apiError.isTerminalRefreshFailure();
    } catch (...) {
        return false;
    }
}

// A refresh token of blanks alone counts as none: a token of three spaces trims to an empty string
// and gives false.
bool hasNonBlankRefreshToken(const CloudAuthSession& session) {
    return session.refreshToken && !unicode::trim(session.refreshToken->str()).empty();
}

// The API's base URL when it parses, else none.
std::optional<std::string> parsedBaseURL(const std::string& text) {
    // Empty text is ruled out separately because the URI standard accepts an empty string as a
    // relative reference.
    if (text.empty() || !parseUriReference(text)) {
        return std::nullopt;
    }
    return text;
}

} // namespace

CloudSession::CloudSession(Ports ports, Stores stores)
    : ports_(std::move(ports)), stores_(std::move(stores)) {}

std::shared_ptr<CloudSession> CloudSession::make(Ports ports, Stores stores) {
    return std::shared_ptr<CloudSession>(new CloudSession(std::move(ports), std::move(stores)));
}

// Pairs the in-memory counter with the generation stored in the session. The second part is none
// both when no session is held and when the held one has no generation.
AccountMark CloudSession::accountMark() const {
    const std::optional<CloudAuthSession>& session = ports_.authSession.value();
    return AccountMark{.authGeneration = authGeneration_,
                       .sessionGeneration = session ? session->generation : std::nullopt};
}

// Makes work begun under the earlier account state stale. The counter moves before the cancel, so
// a refresh that ends afterwards sees the difference: one started at 4 finds 5 and leaves the slot
// to whoever owns it now. The new number is returned so that a caller can make the same comparison
// later.
std::uint64_t CloudSession::beginNewSignIn() {
    const std::uint64_t generation = ++authGeneration_;
    if (inFlightRefresh_ && inFlightRefresh_->valid()) {
        inFlightRefresh_->cancel();
    }
    inFlightRefresh_.reset();
    return generation;
}

bool CloudSession::holdsUsableSession() const {
    const auto& session = ports_.authSession.value();
    return session && isCloudAuthSessionUsable(*session, ports_.context.currentDate());
}

// ---- The bearer and its errors ---------------------------------------------------------------

std::optional<std::string> CloudSession::bearerToken() {
    const MurlaAPIClient client = ports_.context.makeAPIClient(ports_.apiBaseURL.value());
    if (const auto& session = ports_.authSession.value()) {
        // A held session that is no longer usable gives no bearer at all; it does not fall through
        // to the development identity below.
        if (!isCloudAuthSessionUsable(*session, ports_.context.currentDate())) {
            return std::nullopt;
        }
        return client.bearerTokenFor(*session);
    }
    const std::string developmentUser = unicode::trim(ports_.devUnsafeUserID.value());
    // A development identity is accepted only by a server on this machine; elsewhere it would be
    // a password anyone can type, so none is made.
    if (developmentUser.empty() || !client.hasLoopbackBaseURL()) {
        return std::nullopt;
    }
    // The name is stored only once it has passed both checks, and in its trimmed form. Entered as
    // " ada ", it is stored as "ada" and gives the bearer "dev-unsafe:ada".
    ports_.defaults.set(kDevUnsafeUserIDKey, developmentUser);
    return std::string(kDevelopmentBearerPrefix) + developmentUser;
}

MurlaAppError CloudSession::unavailableBearerError(bool hadSession) const {
    const auto& session = ports_.authSession.value();
    // The order matters. A session that can still be refreshed is reported as a temporary problem,
    // with the account message already shown if there is one. Only after that does hadSession tell
    // an ended session from a user who was not signed in.
    if (session && hasNonBlankRefreshToken(*session)) {
        const std::string message = unicode::trim(ports_.accountErrorMessage.value());
        return MurlaAppError::userFacing(message.empty() ? std::string(kRefreshRetryMessage)
                                                         : message);
    }
    if (hadSession) {
        return MurlaAppError::userFacing(std::string(kSessionExpiredMessage));
    }
    return MurlaAppError::userFacing(std::string(kSignInFirstMessage));
}

// ---- The request path ------------------------------------------------------------------------

Task<void> CloudSession::runAuthenticatedRequest(RequestAttempt attempt) {
    const FlowGuard<CloudSession> guard(*this);
    // Read before the refresh, because the refresh may invalidate the session. Read afterwards, an
    // expired session would look like one that was never there and the user would get the sign-in
    // message.
    const bool hadSession = ports_.authSession.value().has_value();
    // The result is ignored on purpose: a refresh may fail while the old token still works, so
    // bearerToken() below decides from the state that holds afterwards.
    co_await refreshIfNeeded();
    // The object may have gone during the wait, so the guard is asked before a member is touched
    // again.
    if (!guard.alive()) {
        throw CancellationError();
    }
    const std::optional<std::string> bearer = bearerToken();
    if (!bearer) {
        throw unavailableBearerError(hadSession);
    }
    const auto& session = ports_.authSession.value();
    // False for a development bearer, which no refresh can renew; a 401 for it is therefore passed
    // on unchanged. No suspension lies between reading the bearer and this comparison, so both
    // come from the same state.
    const bool sessionBacked = session && session->token.str() == *bearer;
    auto request = runWithOneAuthRetry(bearer, sessionBacked, std::move(attempt));
    co_await std::move(request);
}

// Calls attempt at most twice, so the callback must tolerate being run again with another bearer.
// The bearer and the callback are taken by value because a coroutine keeps its own copies of such
// parameters across suspensions.
Task<void> CloudSession::runWithOneAuthRetry(std::optional<std::string> initialBearer,
                                             bool sessionBacked, RequestAttempt attempt) {
    const FlowGuard<CloudSession> guard(*this);
    // C++ does not allow co_await inside a catch handler, so the exception is kept here and dealt
    // with after the handler has ended.
    std::exception_ptr firstFailure;
    try {
        auto first = attempt(initialBearer);
        co_await std::move(first);
        co_return;
    } catch (...) {
        firstFailure = std::current_exception();
    }
    // Anything but a 401 on a session token goes to the caller as it came, without touching the
    // session.
    if (!sessionBacked || !isAuthenticationChallenge(firstFailure)) {
        std::rethrow_exception(firstFailure);
    }
    if (!guard.alive()) {
        throw CancellationError();
    }

    auto challenge = bearerAfterAuthChallenge(initialBearer);
    const std::optional<std::string> retryBearer = co_await std::move(challenge);
    if (!guard.alive()) {
        throw CancellationError();
    }
    if (!retryBearer) {
        // The first bearer came from a session, so the error is chosen as for a user who had one,
        // even if the session has been cleared since.
        throw unavailableBearerError(true);
    }

    std::exception_ptr secondFailure;
    try {
        auto second = attempt(retryBearer);
        co_await std::move(second);
        co_return;
    } catch (...) {
        secondFailure = std::current_exception();
    }
    // With the object gone there is no session state left to update, so the failure of the second
    // attempt is simply passed on.
    if (!guard.alive()) {
        std::rethrow_exception(secondFailure);
    }
    const auto& held = ports_.authSession.value();
    // Only a token that is still the held one is known dead; a session replaced meanwhile gets
    // its own chance with the next request.
    if (isAuthenticationChallenge(secondFailure) && held && held->token.str() == *retryBearer) {
        // A second 401 right after a renewed bearer ends the session. The invalidation is awaited
        // before the throw, so the stores and the published state have been dealt with when the
        // caller sees the error.
        co_await invalidateForExpiredCredentials();
        throw MurlaAppError::userFacing(std::string(kSessionExpiredMessage));
    }
    std::rethrow_exception(secondFailure);
}

// Makes sure a session is fit for use and tells whether it is. Callers that arrive during a
// refresh join it, so one token rotation serves them all.
Task<bool> CloudSession::refreshIfNeeded() {
    if (inFlightRefresh_ && inFlightRefresh_->valid()) {
        // The handle is copied because the slot can be reset or replaced while this caller waits.
        const TaskHandle<bool> running = *inFlightRefresh_;
        co_return co_await running;
    }
    const auto& session = ports_.authSession.value();
    if (!session) {
        co_return false;
    }
    const Timestamp now = ports_.context.currentDate();
    if (session->refreshToken) {
        // A token that is not yet due is used as it is, without a server call.
        if (!isCloudAuthSessionDueForRefresh(*session, now)) {
            co_return true;
        }
        // True lets an early refresh fail without harm: if the existing token is still usable, the
        // result is still true.
        const TaskHandle<bool> refresh = startSharedRefresh(*session, true);
        co_return co_await refresh;
    }
    // Without a refresh token nothing can be renewed, so the answer rests on the current token
    // alone.
    co_return isCloudAuthSessionUsable(*session, now);
}

Task<std::optional<std::string>>
CloudSession::bearerAfterAuthChallenge(std::optional<std::string> failedBearerToken) {
    const FlowGuard<CloudSession> guard(*this);
    // With no rejected bearer given, every token counts as different.
    const auto differsFromRejected = [&failedBearerToken](const std::string& token) {
        return !failedBearerToken || token != *failedBearerToken;
    };
    // The held token when it is another one than the rejected bearer and still usable.
    const auto heldReplacement = [this, &differsFromRejected]() -> std::optional<std::string> {
        const auto& held = ports_.authSession.value();
        if (held && differsFromRejected(held->token.str()) &&
            isCloudAuthSessionUsable(*held, ports_.context.currentDate())) {
            return held->token.str();
        }
        return std::nullopt;
    };

    // Skipped when no bearer was named: each token would then count as a replacement, and the held
    // one would come back without the refresh that was asked for. With one named, a token renewed
    // while the request was under way is used at once.
    if (failedBearerToken) {
        if (auto replacement = heldReplacement()) {
            co_return replacement;
        }
    }

    bool refreshed = false;
    if (inFlightRefresh_ && inFlightRefresh_->valid()) {
        const TaskHandle<bool> running = *inFlightRefresh_;
        // This refresh may have been started by refreshIfNeeded(), which accepts the existing
        // token on failure. It can thus report true while the held token is still the rejected
        // one, which is why the bearer is compared again below.
        refreshed = co_await running;
        if (!guard.alive()) {
            co_return std::nullopt;
        }
        if (refreshed) {
            if (auto bearer = bearerToken(); bearer && differsFromRejected(*bearer)) {
                co_return bearer;
            }
        }
    } else {
        const auto& held = ports_.authSession.value();
        if (!held) {
            co_return std::nullopt;
        }
        // A rejected token that cannot be renewed ends the session.
        if (!hasNonBlankRefreshToken(*held)) {
            co_await invalidateForExpiredCredentials();
            co_return std::nullopt;
        }
        // False here, unlike in refreshIfNeeded(): the server has just refused the existing token,
        // so its expiry date must not turn a failed refresh into a success.
        const TaskHandle<bool> refresh = startSharedRefresh(*held, false);
        refreshed = co_await refresh;
        if (!guard.alive()) {
            co_return std::nullopt;
        }
        if (refreshed) {
            co_return bearerToken();
        }
    }
    // Even a refresh that reported false may have left another session in place, for instance one
    // adopted from the store by another flow, so the held token gets a last look.
    if (auto replacement = heldReplacement()) {
        co_return replacement;
    }
    co_await markAuthChallengeRefreshFailureIfRetryable();
    co_return std::nullopt;
}

// Settles the state when a challenge brought no new bearer. With a refresh token the session stays
// and a retry message is shown, unless a message is already there, which is kept. Without one the
// session is invalidated.
Task<void> CloudSession::markAuthChallengeRefreshFailureIfRetryable() {
    const auto& session = ports_.authSession.value();
    if (!session) {
        co_return;
    }
    if (hasNonBlankRefreshToken(*session)) {
        if (unicode::trim(ports_.accountErrorMessage.value()).empty()) {
            ports_.accountErrorMessage.set(std::string(kRefreshRetryMessage));
        }
        co_return;
    }
    co_await invalidateForExpiredCredentials();
}

// Clears the stored session first and changes the published state only once that outcome is known.
// If the clear is refused, what the store holds now is loaded and adopted instead.
Task<void> CloudSession::invalidateForExpiredCredentials() {
    const FlowGuard<CloudSession> guard(*this);
    // The copies of the stores and of the session belong to this coroutine, so they stay available
    // when the object goes away during the wait. The session copy also serves as the reference for
    // the comparison below.
    const Stores stores = stores_;
    const std::optional<CloudAuthSession> held = ports_.authSession.value();
    bool cleared = false;
    std::optional<CloudAuthSession> stored;
    bool failed = false;
    try {
        cleared = co_await runBlocking(ports_.context.blocking, [&] {
            return MacCloudAuthSessionCoordinator::clear(*stores.store, held,
                                                         stores.coordinationStore());
        });
        if (!cleared) {
            stored = co_await runBlocking(ports_.context.blocking, [&] {
                return MacCloudAuthSessionCoordinator::load(*stores.store,
                                                            stores.coordinationStore());
            });
        }
    } catch (const CancellationError&) {
        // Cancellation says nothing about the stores, so it is passed on and not reported as a
        // failed clear.
        throw;
    } catch (const std::exception&) {
        failed = true;
    }
    if (!guard.alive()) {
        co_return;
    }
    // The stored session may still exist, so the held one is not dropped; only the state and the
    // message change.
    if (failed) {
        ports_.authState.set(CloudAuthState::needsRefresh());
        ports_.accountErrorMessage.set(std::string(kClearFailedMessage));
        co_return;
    }
    // Another flow replaced the held session while the stores were busy: the decision above was
    // about a session that is no longer held.
    if (ports_.authSession.value() != held) {
        co_return;
    }
    // When the clear was refused, stored can also be none. Adoption then signs the user out and
    // shows no expiry message.
    if (cleared) {
        completeLocalInvalidationAfterPersistenceClear();
    } else {
        adoptPersistedElsewhere(stored);
    }
}

// ---- The shared refresh ----------------------------------------------------------------------

TaskHandle<bool> CloudSession::startSharedRefresh(CloudAuthSession session,
                                                  bool allowExistingTokenOnFailure) {
    // The refresh runs as a task of its own, so several callers can wait on one handle. The
    // current generation is fixed at this moment. Callers must look for a running refresh first,
    // since the slot is overwritten without a check.
    TaskHandle<bool> handle =
        spawn(ports_.context.mainThread,
              runSharedRefresh(FlowGuard<CloudSession>(*this), std::move(session),
                               allowExistingTokenOnFailure, authGeneration_));
    inFlightRefresh_ = handle;
    return handle;
}

Task<bool> CloudSession::runSharedRefresh(FlowGuard<CloudSession> guard, CloudAuthSession session,
                                          bool allowExistingTokenOnFailure,
                                          std::uint64_t generation) {
    // Declared outside the block so that the reference to the object ends with the block, and this
    // function does not hold the object through the wait. Once the wait is over, the guard has to
    // be asked again.
    Task<bool> attempt;
    {
        auto self = guard.alive();
        if (!self) {
            co_return false;
        }
        attempt =
            self->performRefreshOnce(std::move(session), allowExistingTokenOnFailure, generation);
    }
    bool result = false;
    try {
        result = co_await std::move(attempt);
    } catch (...) {
        // Cancelled: whoever cancelled has published the state that holds now.
        result = false;
    }
    auto self = guard.alive();
    // Adoption or invalidation moved the generation and may have started a newer refresh: only
    // the refresh of the current generation clears its own slot.
    if (self && self->authGeneration_ == generation) {
        self->inFlightRefresh_.reset();
    }
    co_return result;
}

// Shared ending for a refresh whose stores threw. The held session stays, but the state asks for a
// refresh. The result can still be true for an early refresh whose token remains usable; after a
// rejected token it is false.
bool CloudSession::reportStoresFailedDuringRefresh(bool allowExistingTokenOnFailure) {
    ports_.authState.set(CloudAuthState::needsRefresh());
    ports_.accountErrorMessage.set(std::string(kReloadFailedMessage));
    return allowExistingTokenOnFailure && holdsUsableSession();
}

// One refresh attempt, in its four steps: a claim on the refresh (or the session another copy
// made meanwhile), the server call, the write-back for every running copy, and the resolution of
// a failure. After every hop the attempt goes on only while the object exists and nobody
// cancelled it (a cancelling flow publishes its own state).
class CloudSessionRefreshAttempt {
public:
    // The session and its ports are held by reference, so they may be used after a suspension only
    // once stillWanted() has agreed. The stores are copied for the blocking jobs.
    CloudSessionRefreshAttempt(CloudSession& session, CloudAuthSession currentSession,
                               bool allowExistingTokenOnFailure, std::uint64_t expectedGeneration)
        : session_(session), ports_(session.ports_), guard_(session), stores_(session.stores()),
          blocking_(session.ports_.context.blocking), currentSession_(std::move(currentSession)),
          allowExistingTokenOnFailure_(allowExistingTokenOnFailure),
          expectedGeneration_(expectedGeneration) {}

    Task<bool> run();

private:
    // A step's say on the attempt: none goes on, a value is its result.
    using Ending = std::optional<bool>;

    // Asked after each wait and before failures are looked at, so a cancelled attempt ends with
    // false and publishes nothing.
    bool stillWanted() const { return guard_.alive() && !isCancelled(); }
    Task<Ending> obtainClaim();
    // Another copy's session (or none) is the outcome instead of a claim.
    bool useSessionGiven(const std::optional<CloudAuthSession>& given);
    Task<Ending> callServer(const MurlaAPIClient& client);
    // Ends the attempt unless the write-back failed, which is then resolved as a failure.
    Task<Ending> writeBack();
    Task<bool> resolveFailure();

    CloudSession& session_;
    CloudSession::Ports& ports_;
    FlowGuard<CloudSession> guard_;
    const CloudSession::Stores stores_;
    Executor& blocking_;
    const CloudAuthSession currentSession_;
    const bool allowExistingTokenOnFailure_;
    // The generation at the start of the refresh. A different value later means that another flow
    // has changed the account state.
    const std::uint64_t expectedGeneration_;
    // Empty until obtainClaim() lets the attempt go on; the later steps dereference it without a
    // check.
    std::optional<MacCloudAuthRefreshClaim> claim_;
    // Set once the server's answer has been turned into a session. While it is empty after the
    // call, failure_ holds the reason.
    std::optional<CloudAuthSession> refreshed_;
    // Set by the server call or by the write-back, not by both, since the write-back runs only
    // after a call that worked.
    std::exception_ptr failure_;
};

Task<bool> CloudSessionRefreshAttempt::run() {
    // The condition tests whether an ending is present, not its value: an ending of false enters
    // the branch too and ends the attempt with false.
    if (const Ending ended = co_await obtainClaim()) {
        co_return *ended;
    }
    // The lease lapses by itself when nothing is sent.
    const std::optional<std::string> baseURL = parsedBaseURL(ports_.apiBaseURL.value());
    if (!baseURL) {
        co_return false;
    }
    const MurlaAPIClient client = ports_.context.makeAPIClient(*baseURL);
    if (const Ending ended = co_await callServer(client)) {
        co_return *ended;
    }
    if (refreshed_) {
        if (const Ending ended = co_await writeBack()) {
            co_return *ended;
        }
    }
    co_return co_await resolveFailure();
}

Task<CloudSessionRefreshAttempt::Ending> CloudSessionRefreshAttempt::obtainClaim() {
    // Drawn once for the whole loop, so each round asks for the claim under the same owner.
    const std::string owner = Uuid::random().lowercaseString();
    while (!claim_) {
        // Preset to the current session, which is also the outcome when it has no refresh token:
        // the store is then not asked and the session is judged as it stands.
        MacCloudAuthRefreshPreparation preparation =
            MacCloudAuthRefreshPreparation::use(currentSession_);
        bool failed = false;
        if (currentSession_.refreshToken) {
            try {
                preparation = co_await runBlocking(blocking_, [&] {
                    return MacCloudAuthSessionCoordinator::prepareRefresh(
                        currentSession_, owner, *stores_.store, stores_.coordinationStore());
                });
            } catch (...) {
                failed = true;
            }
            if (!stillWanted()) {
                co_return false;
            }
        }
        // Another owner holds the refresh, so this attempt pauses and asks again. There is no
        // limit on the rounds here; the loop ends when the answer changes, a step fails or the
        // attempt is no longer wanted.
        if (!failed && preparation.kind == MacCloudAuthRefreshPreparation::Kind::wait) {
            try {
                co_await sleepFor(CloudSession::kLeaseRetryPause);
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
            // If the generation has moved, another flow has already published its state, and a
            // reload error would overwrite it.
            if (session_.authGeneration_ != expectedGeneration_) {
                co_return false;
            }
            co_return session_.reportStoresFailedDuringRefresh(allowExistingTokenOnFailure_);
        }
        if (preparation.kind == MacCloudAuthRefreshPreparation::Kind::use) {
            co_return useSessionGiven(preparation.session);
        }
        claim_ = preparation.claim;
    }
    co_return std::nullopt;
}

bool CloudSessionRefreshAttempt::useSessionGiven(const std::optional<CloudAuthSession>& given) {
    const auto& held = ports_.authSession.value();
    // The same credential is already held, so nothing is published and the generation stays.
    // Otherwise the given session is adopted; given none, that signs the user out and the result
    // is false.
    if (given && held && held->hasSamePersistedCredential(*given)) {
        return isCloudAuthSessionUsable(*given, ports_.context.currentDate());
    }
    session_.adoptPersistedElsewhere(given);
    return given && isCloudAuthSessionUsable(*given, ports_.context.currentDate());
}

Task<CloudSessionRefreshAttempt::Ending>
CloudSessionRefreshAttempt::callServer(const MurlaAPIClient& client) {
    try {
        // The token and the rotation id come from the claim, not from the session this attempt
        // started with.
        AuthRefreshRequest request(claim_->refreshToken, claim_->rotationID);
        auto call = client.refreshAuthorization(std::move(request));
        const AuthSessionResponse response = co_await std::move(call);
        if (!stillWanted()) {
            co_return false;
        }
        const std::optional<Timestamp> expiresAt = response.expiryDate();
        // Tells an expiry that was sent but could not be parsed from one that was not sent. Both
        // leave the session without an expiry; only the first is logged.
        if (response.expiresAt && !expiresAt) {
            SystemLogger::shared().info(
                LogCategory::network,
                "the refreshed session's expiry could not be read; it is kept without one");
        }
        refreshed_ = claim_->session.withRefreshedToken(response.token, response.tokenType,
                                                        response.refreshToken, expiresAt,
                                                        ports_.context.currentDate());
    } catch (...) {
        failure_ = std::current_exception();
    }
    // Repeated because an exception skips the check inside the try block. A cancelled call thus
    // ends here and is not treated as a failed refresh.
    if (!stillWanted()) {
        co_return false;
    }
    co_return std::nullopt;
}

Task<CloudSessionRefreshAttempt::Ending> CloudSessionRefreshAttempt::writeBack() {
    std::optional<CloudAuthSession> stored;
    try {
        stored = co_await runBlocking(blocking_, [&] {
            return MacCloudAuthSessionCoordinator::completeRefresh(
                *claim_, *refreshed_, *stores_.store, stores_.coordinationStore());
        });
    } catch (...) {
        failure_ = std::current_exception();
    }
    if (!stillWanted()) {
        co_return false;
    }
    // No ending is given, so run() goes on to resolveFailure() with the store's exception.
    if (failure_) {
        co_return std::nullopt;
    }
    // None means there is no stored session to continue with, so the removal is adopted and the
    // new token is not published.
    if (!stored) {
        session_.adoptPersistedElsewhere(std::nullopt);
        co_return false;
    }
    // Publishes directly only if the store kept this very credential and the account state has not
    // moved. The generation stays as it is, which lets runSharedRefresh() clear its slot. In other
    // cases adoption brings the rest of the account state into line.
    if (stored->hasSamePersistedCredential(*refreshed_) &&
        session_.authGeneration_ == expectedGeneration_) {
        ports_.authSession.set(stored);
        ports_.authState.set(isCloudAuthSessionUsable(*stored, ports_.context.currentDate())
                                 ? CloudAuthState::signedIn()
                                 : CloudAuthState::needsRefresh());
    } else {
        session_.adoptPersistedElsewhere(stored);
    }
    ports_.context.recordLocalProcessing("cloud_auth.session.refresh", "Refreshed cloud session");
    co_return isCloudAuthSessionUsable(*stored, ports_.context.currentDate());
}

Task<bool> CloudSessionRefreshAttempt::resolveFailure() {
    // Of the call, or of the write-back after it.
    const bool terminal = isTerminalRefreshFailure(failure_);
    const std::string description = describeError(failure_);
    // The coordinator decides what becomes of the stored session. Its answer is handled in order:
    // cleared, none left, replaced by another credential, or unchanged.
    MacCloudAuthRefreshFailureResolution resolution;
    bool failed = false;
    try {
        resolution = co_await runBlocking(blocking_, [&] {
            return MacCloudAuthSessionCoordinator::handleRefreshFailure(
                *claim_, terminal, *stores_.store, stores_.coordinationStore());
        });
    } catch (...) {
        failed = true;
    }
    if (!stillWanted()) {
        co_return false;
    }
    if (failed) {
        co_return session_.reportStoresFailedDuringRefresh(allowExistingTokenOnFailure_);
    }
    if (resolution.sourceCleared) {
        session_.completeLocalInvalidationAfterPersistenceClear();
        ports_.context.recordLocalProcessing("cloud_auth.session.refresh_failed",
                                             "Refresh failed: " + description);
        co_return false;
    }
    if (!resolution.session) {
        session_.adoptPersistedElsewhere(std::nullopt);
        co_return false;
    }
    // Another credential than the one this attempt began with is now stored, so the failure no
    // longer matters and that session is adopted.
    if (!resolution.session->hasSamePersistedCredential(currentSession_)) {
        session_.adoptPersistedElsewhere(resolution.session);
        co_return isCloudAuthSessionUsable(*resolution.session, ports_.context.currentDate());
    }
    // The stored session is unchanged, so the failure is temporary. If its token still works, the
    // state is signed in, and an early refresh returns true. A refresh after a rejected token
    // returns false in the same situation, because the fallback was not allowed.
    const bool usable = session_.holdsUsableSession();
    ports_.authState.set(usable ? CloudAuthState::signedIn() : CloudAuthState::needsRefresh());
    ports_.accountErrorMessage.set(std::string(kRefreshRetryMessage));
    ports_.context.recordLocalProcessing(
        "cloud_auth.session.refresh_transient_failed",
        "Refresh failed without invalidating the stored session: " + description);
    co_return allowExistingTokenOnFailure_&& usable;
}

Task<bool> CloudSession::performRefreshOnce(CloudAuthSession currentSession,
                                            bool allowExistingTokenOnFailure,
                                            std::uint64_t expectedGeneration) {
    // The attempt lives in this coroutine's frame, so its members last across all suspensions of
    // run().
    CloudSessionRefreshAttempt attempt(*this, std::move(currentSession),
                                       allowExistingTokenOnFailure, expectedGeneration);
    co_return co_await attempt.run();
}

Task<void>
CloudSession::performAuthenticatedCloudCall(std::function<Task<void>(std::string bearer)> attempt) {
    // The shared request path expects a result, so the callback is wrapped to return true, which
    // is then discarded. The wrapper holds attempt by reference, which lasts because this
    // coroutine waits for the request to end.
    auto run = [&attempt](std::string bearer) -> Task<bool> {
        co_await attempt(std::move(bearer));
        co_return true;
    };
    (void)co_await performAuthenticatedCloudRequest(run);
}

// ---- Adoption and local invalidation ---------------------------------------------------------

void CloudSession::adoptPersistedElsewhere(const std::optional<CloudAuthSession>& session) {
    // An equal session changes nothing, not even the generation, so flows that are under way are
    // not made stale.
    if (ports_.authSession.value() == session) {
        return;
    }
    ++authGeneration_;
    // Dropped, not cancelled: it finds the generation moved and leaves the slot alone.
    dropRefresh();
    ports_.cloudVoice.reconcilePendingCloudVoiceOwnerScope(
        session ? std::optional(cloudVoiceOwnerScope(*session)) : std::nullopt);
    ports_.authSession.set(session);
    ports_.activateAccountSettings(session);
    // A removed session counts as signed out and takes the account-bound local state with it. A
    // local invalidation ends as needing a refresh and shows a message.
    if (!session) {
        ports_.authState.set(CloudAuthState::signedOut());
        ports_.clearAccountBoundLocalState();
        ports_.context.recordLocalProcessing("cloud_auth.session.keychain_reconciled",
                                             "Observed a session removed by another Murla process");
        return;
    }
    ports_.authState.set(isCloudAuthSessionUsable(*session, ports_.context.currentDate())
                             ? CloudAuthState::signedIn()
                             : CloudAuthState::needsRefresh());
    ports_.context.recordLocalProcessing("cloud_auth.session.keychain_reconciled",
                                         "Adopted a newer session from Keychain");
}

// To be called once the stored session is gone; it resets the local side without suspending, so no
// other main-thread flow sees it half done.
void CloudSession::completeLocalInvalidationAfterPersistenceClear() {
    // Read first, because the owner scope is set to none further down and the purge needs to know
    // whose queue to delete.
    const std::optional<CloudVoiceOwnerScope> ownerScope =
        ports_.cloudVoice.currentCloudVoiceOwnerScope();
    // This may cancel the very refresh that led here through resolveFailure(). That path has no
    // further suspension before it returns false, and the moved generation makes the refresh leave
    // the slot alone.
    beginNewSignIn();
    ports_.cloudVoice.cancelPendingCloudVoiceOperations();
    ports_.resetAccountSettings();
    if (ownerScope) {
        // The message says more once the queue could not be deleted, unless another has taken
        // its place by then.
        auto tellPurgeFailure = [](FlowGuard<CloudSession> guard,
                                   TaskHandle<bool> purge) -> Task<void> {
            // The lambda captures nothing and receives the guard and handle as parameters: a
            // coroutine's parameters live in its frame, while captures would vanish with the
            // lambda object.
            const bool purged = co_await purge;
            auto self = guard.alive();
            if (!purged && self &&
                self->ports_.accountErrorMessage.value() == kSessionExpiredMessage) {
                self->ports_.accountErrorMessage.set(
                    std::string(kSessionExpiredPurgeFailedMessage));
            }
        };
        spawn(ports_.context.mainThread,
              tellPurgeFailure(FlowGuard<CloudSession>(*this),
                               ports_.cloudVoice.purgePendingCloudVoiceScope(*ownerScope)));
    }
    ports_.cloudVoice.setActiveOwnerScope(std::nullopt);
    ports_.authSession.set(std::nullopt);
    ports_.activateAccountSettings(std::nullopt);
    ports_.authState.set(CloudAuthState::needsRefresh());
    ports_.accountErrorMessage.set(std::string(kSessionExpiredMessage));
    ports_.sessionDocument.set(std::nullopt);
    ports_.accountUsage.set(std::nullopt);
    ports_.styleProfiles.set({});
    ports_.activeStyleProfileRevision.set(std::nullopt);
}

// ---- The stored session at start -------------------------------------------------------------

// Loads the stored session off the main thread, upgrading one stored without a generation, and
// hands the outcome back to the state object if it still exists.
// `stores` are copies, not the state object's own: the work may outlive the object.
Task<void> CloudSession::restoreStoredSession(FlowGuard<CloudSession> guard, Executor* blocking,
                                              Stores stores, std::uint64_t generation) {
    std::optional<CloudAuthSession> session;
    bool failed = false;
    try {
        session = co_await runBlocking(*blocking, [&] {
            auto loaded =
                MacCloudAuthSessionCoordinator::load(*stores.store, stores.coordinationStore());
            // The upgrade runs in the same blocking job as the load, so only the upgraded session
            // comes back. If the install throws, the whole restore counts as failed.
            if (loaded && !loaded->generation) {
                loaded = MacCloudAuthSessionCoordinator::install(*loaded, *stores.store,
                                                                 stores.coordinationStore());
            }
            return loaded;
        });
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception&) {
        failed = true;
    }
    auto self = guard.alive();
    if (!self) {
        co_return;
    }
    // A sign-in or sign-out that happened meanwhile knows better than what was stored before it.
    if (self->authGeneration_ != generation) {
        co_return;
    }
    self->finishRestoring(failed ? std::nullopt : session, failed);
}

// Starts the restore without waiting for it; loadStored() does the same work but lets the caller
// wait. The generation is read now, so a sign-in made before the load ends makes its result stale.
void CloudSession::restoreStored() {
    // Until the stored session is read the local owner is active, as for a signed-out start.
    ports_.activateAccountSettings(std::nullopt);
    spawn(ports_.context.mainThread,
          restoreStoredSession(FlowGuard<CloudSession>(*this), &ports_.context.blocking, stores_,
                               authGeneration_));
}

Task<void> CloudSession::loadStored() {
    ports_.activateAccountSettings(std::nullopt);
    co_await restoreStoredSession(FlowGuard<CloudSession>(*this), &ports_.context.blocking, stores_,
                                  authGeneration_);
}

void CloudSession::finishRestoring(const std::optional<CloudAuthSession>& session, bool failed) {
    // A session published meanwhile is newer than what was stored at start.
    if (ports_.authSession.value()) {
        return;
    }
    // The session stays empty, but the state asks for a refresh, so a store that could not be read
    // does not look like a plain signed-out start.
    if (failed) {
        ports_.authState.set(CloudAuthState::needsRefresh());
        ports_.accountErrorMessage.set(std::string(kCouldNotLoadSessionMessage));
        return;
    }
    // Nothing was stored, so the state and the local owner chosen at the start remain.
    if (!session) {
        return;
    }
    // The generation is not moved, because the restored session is the starting state and does not
    // replace another one. An expired session is published as well, marked as needing a refresh.
    ports_.authSession.set(session);
    ports_.authState.set(isCloudAuthSessionUsable(*session, ports_.context.clock.now())
                             ? CloudAuthState::signedIn()
                             : CloudAuthState::needsRefresh());
    ports_.activateAccountSettings(session);
}

} // namespace murla
