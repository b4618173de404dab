// The account flows the sign-in card and the account section call: the e-mail-code sign-in with
// the exchange for the product's session and its installation for every running copy, the cloud
// session document refresh, sign-out and the account overview; the consent that follows the
// legal documents, the account-bound clean-up and the account dictation setting's requests.

#include "app/state/flows/AccountFlows.hpp"

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/ClerkEmailCodeSignInController.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/account/MurlaAppError.hpp"
#include "app/settings/LegalDocumentRules.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "base/BuildVersion.hpp"
#include "base/ExceptionText.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"

#include <unistd.h>

#include <array>
#include <span>

namespace murla {

namespace {

using state_flow::kInvalidAPIURLMessage;
constexpr std::string_view kAuthConfigMissingMessage =
    "Auth config could not be loaded from the Murla backend.";
constexpr std::string_view kSignInUnavailableMessage =
    "Cloud sign-in is unavailable until the current Terms and Privacy Policy are effective.";
constexpr std::string_view kConsentMessage =
    "Confirm your age and review the current Terms and Privacy Policy before continuing.";
// Ends in a space because the failure's description is appended directly.
constexpr std::string_view kSaveSessionPrefix = "Could not save auth session: ";
using state_flow::kClearFailedMessage;
constexpr std::string_view kSignedOutPurgeFailedMessage =
    "Signed out, but some pending dictation files could not be removed. Restart Murla and try "
    "Sign out again.";
using state_flow::kAPIBaseURLKey;
using state_flow::kDevUnsafeUserIDKey;
// Keys of the account-bound settings that the clean-up removes (never writes as false).
using state_flow::kCloudKitSyncKeys;
using state_flow::kCloudVoiceHistoryKeys;
using state_flow::kServerSyncKeys;

std::string describeFlowError(const std::exception_ptr& error) {
    return describeException(error, "Unknown error.");
}

// A description that goes on inside a sentence of ours, without its own full stop.
std::string describeFlowErrorMidSentence(const std::exception_ptr& error) {
    // "Timed out." becomes "Timed out", and several closing stops, as in "Waiting...", all go. An
    // empty description is left alone, since ends_with is false for it.
    std::string description = describeFlowError(error);
    while (description.ends_with('.')) {
        description.pop_back();
    }
    return description;
}

std::optional<std::string> parsedAPIBaseURL(const std::string& text) {
    // An empty string is a valid URI reference, so the parser alone would let it through.
    if (text.empty() || !parseUriReference(text)) {
        return std::nullopt;
    }
    return text;
}

// A missing launch gate or missing legal documents count as not ready. verifyClerkEmailCode relies
// on this when it reads the document versions without testing for them.
bool isReadyForSignIn(const AuthConfigResponse& config) {
    return config.providerLaunchGate && config.providerLaunchGate->open && config.legalDocuments &&
           config.legalDocuments->isReadyForAcceptance();
}

// The computer's name as the desktop shows it; none when the system gives none.
std::optional<std::string> deviceLabel() {
    std::array<char, 256> name{};
    // The array starts zeroed and its last byte is never offered to gethostname, so even a name
    // cut at 255 characters ends in a NUL.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    std::string label = unicode::trim(std::string(name.data()));
    if (label.empty()) {
        return std::nullopt;
    }
    return label;
}

// Turns the switch off as a restored value, clears its progress and messages and removes the
// keys it is stored under.
void turnOffSyncSwitch(const AccountFlows::SyncSwitch& group,
                       std::span<const std::string_view> keys, Preferences& defaults) {
    // The flag is up only while the switch is written, which marks the change as a restored value
    // for whoever watches the switch. Without it the change would look like the user's own.
    group.isLoadingSettings = true;
    group.enabled.set(false);
    group.isLoadingSettings = false;
    // Not every switch counts revisions; the pointer is null for one that does not.
    if (group.lastRevision) {
        group.lastRevision->set(0);
    }
    group.lastSyncedAt.set(std::nullopt);
    group.statusMessage.set(std::string());
    group.errorMessage.set(std::string());
    group.isSyncing.set(false);
    // The keys go last, so anything the writes above stored under them is removed as well.
    for (const auto key : keys) {
        defaults.remove(key);
    }
}

} // namespace

std::shared_ptr<AccountFlows> AccountFlows::make(Ports ports) {
    return std::shared_ptr<AccountFlows>(new AccountFlows(std::move(ports)));
}

// "1.4" and "52" give "1.4 (52)". A part that is blank or "unknown" is dropped, so the other
// stands alone; with neither the result is none.
std::optional<std::string> currentAppVersionString(std::string_view shortVersion,
                                                   std::string_view build) {
    const auto kept = [](std::string_view text) -> std::optional<std::string> {
        std::string trimmed = unicode::trim(std::string(text));
        if (trimmed.empty() || trimmed == "unknown") {
            return std::nullopt;
        }
        return trimmed;
    };
    const std::optional<std::string> version = kept(shortVersion);
    const std::optional<std::string> number = kept(build);
    if (version && number) {
        return *version + " (" + *number + ")";
    }
    return version ? version : number;
}

std::optional<std::string> currentAppVersionString() {
    return currentAppVersionString(appVersion(), buildNumber());
}

// ---- Sign-in ---------------------------------------------------------------------------------

Task<void> AccountFlows::refreshAuthConfig() {
    // A bad address ends here, before any request, and leaves authConfigUnavailable as it was.
    const std::optional<std::string> baseURL = parsedAPIBaseURL(ports_.apiBaseURL.value());
    if (!baseURL) {
        ports_.accountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    const FlowGuard<AccountFlows> guard(*this);
    const MurlaAPIClient client = ports_.context.makeAPIClient(*baseURL);
    std::optional<AuthConfigResponse> config;
    std::exception_ptr failure;
    try {
        auto request = client.authConfig();
        config = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    // The flag tells about this attempt only. After a failure an earlier configuration stays
    // published, so it can be set while authConfig still holds a value.
    ports_.authConfigUnavailable.set(!config);
    if (config) {
        ports_.authConfig.set(config);
    } else {
        ports_.accountErrorMessage.set(describeFlowError(failure));
    }
}

// Common gate of the two sign-in steps. It returns a configuration only when sign-in is open;
// otherwise it has written the reason to the account error line, unless the flows are gone. A
// configuration already published is used without asking the server again.
Task<std::optional<AuthConfigResponse>> AccountFlows::signInReadyAuthConfig() {
    const FlowGuard<AccountFlows> guard(*this);
    if (!ports_.authConfig.value()) {
        co_await refreshAuthConfig();
        if (!guard.alive()) {
            co_return std::nullopt;
        }
    }
    const std::optional<AuthConfigResponse> config = ports_.authConfig.value();
    if (!config) {
        // An error already shown, such as the one refreshAuthConfig wrote, says more than the
        // general text and is kept.
        if (ports_.accountErrorMessage.value().empty()) {
            ports_.accountErrorMessage.set(std::string(kAuthConfigMissingMessage));
        }
        co_return std::nullopt;
    }
    if (!isReadyForSignIn(*config)) {
        ports_.accountErrorMessage.set(std::string(kSignInUnavailableMessage));
        co_return std::nullopt;
    }
    co_return config;
}

Task<void> AccountFlows::sendClerkEmailCode() {
    // A second press while a step runs does nothing.
    if (ports_.authState.value() == CloudAuthState::signingIn() || !ports_.signInController) {
        co_return;
    }
    const FlowGuard<AccountFlows> guard(*this);
    // Loading the configuration can untick the consent, through the observer set in
    // observeLegalDocumentsForConsent. That is why the consent is tested after this wait and not
    // before.
    const std::optional<AuthConfigResponse> config = co_await signInReadyAuthConfig();
    if (!guard.alive() || !config) {
        co_return;
    }
    if (!ports_.consentAccepted.value()) {
        ports_.accountErrorMessage.set(std::string(kConsentMessage));
        co_return;
    }
    // Until the state changes again, another press of either sign-in button returns at its first
    // test.
    ports_.authState.set(CloudAuthState::signingIn());
    ports_.accountErrorMessage.set(std::string());
    std::exception_ptr failure;
    try {
        auto prepare = ports_.signInController->prepareEmailCode(
            ports_.emailInput.value(), ports_.consentAccepted.value(), *config);
        co_await std::move(prepare);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    if (failure) {
        const std::string description = describeFlowError(failure);
        // Leaving the busy state lets the user try again; emailCodeSent is unchanged, so the card
        // stays on its current step.
        ports_.authState.set(CloudAuthState::error(description));
        ports_.accountErrorMessage.set(description);
        co_return;
    }
    ports_.verificationCodeInput.set(std::string());
    ports_.emailCodeSent.set(true);
    // Asking for a code does not end a session that is already held, so the state goes back to
    // what the session says.
    ports_.authState.set(ports_.authSession.value() ? CloudAuthState::signedIn()
                                                    : CloudAuthState::signedOut());
    // The one account event whose content (the address) left this computer.
    std::vector<TelemetryEvent> events = ports_.activityLog.value();
    // Inserted at the front, so the newest event comes first.
    events.insert(events.begin(),
                  TelemetryEvent{.id = Uuid::random(),
                                 .date = ports_.context.currentDate(),
                                 .kind = "cloud_auth.clerk.email_code",
                                 .summary = "Requested Clerk email verification code.",
                                 .contentLeftDevice = true});
    ports_.activityLog.set(std::move(events));
}

// Second step of the sign-in. The controller checks the code and gives a service token, the API
// exchanges that for a product session, applyCloudAuthSession stores and publishes it, and a cloud
// session refresh follows. A failure before the session is installed leaves emailCodeSent set, so
// the code step stays open.
Task<void> AccountFlows::verifyClerkEmailCode() {
    if (ports_.authState.value() == CloudAuthState::signingIn() || !ports_.signInController) {
        co_return;
    }
    const FlowGuard<AccountFlows> guard(*this);
    const std::optional<AuthConfigResponse> config = co_await signInReadyAuthConfig();
    if (!guard.alive() || !config) {
        co_return;
    }
    // Tested before the busy state is set, so this early return has no state to restore.
    const std::optional<std::string> baseURL = parsedAPIBaseURL(ports_.apiBaseURL.value());
    if (!baseURL) {
        ports_.accountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    ports_.authState.set(CloudAuthState::signingIn());
    ports_.accountErrorMessage.set(std::string());

    const MurlaAPIClient client = ports_.context.makeAPIClient(*baseURL);
    std::optional<AuthSessionResponse> exchanged;
    std::exception_ptr failure;
    try {
        auto verify =
            ports_.signInController->verifyCode(ports_.verificationCodeInput.value(), *config);
        const std::string serviceToken = co_await std::move(verify);
        // The check is needed between the two requests too: the lines below read the ports again.
        if (!guard.alive()) {
            co_return;
        }
        AuthSessionExchangeRequest request;
        request.sessionToken = Text(serviceToken);
        // The API knows the desktop clients by this platform value.
        request.platform = Text("mac");
        if (const auto version = currentAppVersionString()) {
            request.appVersion = Text(*version);
        }
        if (const auto label = deviceLabel()) {
            request.deviceLabel = Text(*label);
        }
        // The consent is read after the code was checked, while the versions come from the
        // configuration that passed the gate. The request thus names the documents that
        // configuration offered.
        request.ageConfirmed18Plus = ports_.consentAccepted.value();
        request.termsVersion = config->legalDocuments->termsVersion;
        request.privacyVersion = config->legalDocuments->privacyPolicyVersion;
        auto exchange = client.exchangeClerkSession(std::move(request));
        exchanged = co_await std::move(exchange);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    // An empty response means an exception was caught above, so failure is set here.
    if (!exchanged) {
        const std::string description = describeFlowError(failure);
        ports_.authState.set(CloudAuthState::error(description));
        ports_.accountErrorMessage.set(description);
        co_return;
    }

    CloudAuthSession session;
    session.token = exchanged->token;
    session.tokenType = exchanged->tokenType;
    session.refreshToken = exchanged->refreshToken;
    session.userID = exchanged->userID;
    if (exchanged->auth) {
        session.email = exchanged->auth->email;
        session.externalSubject = exchanged->auth->externalSubject;
        session.provider = exchanged->auth->provider;
        // A missing flag, or no auth section at all, does not mark the session as a development
        // one by this line.
        session.isDev = exchanged->auth->dev.value_or(false);
    }
    // A fresh identifier for this sign-in, so it differs from an earlier session of the same user.
    session.generation = Uuid::random();
    session.issuedAt = ports_.context.currentDate();
    session.expiresAt = exchanged->expiryDate();

    const bool installed = co_await applyCloudAuthSession(session);
    if (!guard.alive()) {
        co_return;
    }
    if (!installed) {
        // Nothing was signed in: say so and keep the card on its code step for another try. The
        // service's session would otherwise linger without a product session behind it.
        ports_.authState.set(CloudAuthState::error(ports_.accountErrorMessage.value()));
        auto signOut = ports_.signInController->signOut(config);
        co_await std::move(signOut);
        co_return;
    }

    // The inputs are cleared only now that the session is installed; after a failure they are
    // still there for another try.
    ports_.emailCodeSent.set(false);
    ports_.verificationCodeInput.set(std::string());
    ports_.consentAccepted.set(false);
    // A reference into the published value, valid only until the session is set again. The token
    // is therefore copied below before the refresh, which may replace the session.
    const CloudAuthSession& held = *ports_.authSession.value();
    std::string who = "Murla user";
    if (held.email && !held.email->str().empty()) {
        who = held.email->str();
    } else if (held.externalSubject && !held.externalSubject->str().empty()) {
        who = held.externalSubject->str();
    }
    ports_.context.recordLocalProcessing("cloud_auth.clerk.session", "Signed in as " + who);

    const std::optional<std::string> rememberedToken = held.token.str();
    // Not quiet, so errors show, and allowed to switch to cloud mode because the user has just
    // signed in.
    co_await refreshCloudSession(false, true);
    if (!guard.alive()) {
        co_return;
    }
    const auto& now = ports_.authSession.value();
    const std::optional<std::string> currentToken =
        now ? std::optional<std::string>(now->token.str()) : std::nullopt;
    // The same token together with an error means the refresh failed without renewing or ending
    // the session, so it is marked as needing another. If the token changed or went away, the
    // state set meanwhile is left alone.
    if (currentToken == rememberedToken && !ports_.accountErrorMessage.value().empty()) {
        ports_.authState.set(CloudAuthState::needsRefresh());
    }
}

// Stores the session first and publishes it only if that succeeded, so the app does not show a
// sign-in it failed to save. Returns false with the account error line set, or without a message
// when the flows are gone.
Task<bool> AccountFlows::applyCloudAuthSession(CloudAuthSession session) {
    const FlowGuard<AccountFlows> guard(*this);
    if (!session.generation) {
        session.generation = Uuid::random();
    }
    const CloudSession::Stores stores = ports_.sessionStores;
    std::optional<CloudAuthSession> installed;
    std::exception_ptr failure;
    try {
        // The closure refers to session and stores in this coroutine's frame, which stays in place
        // until the wait has ended.
        installed = co_await runBlocking(ports_.context.blocking, [&] {
            return MacCloudAuthSessionCoordinator::install(session, *stores.store,
                                                           stores.coordinationStore());
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return false;
    }
    if (!installed) {
        ports_.accountErrorMessage.set(std::string(kSaveSessionPrefix) +
                                       describeFlowError(failure));
        co_return false;
    }
    // Nothing is awaited from here to the return, so other main-thread work sees the old sign-in
    // or the new one, not a mixture. The generation moves first, and the dictation queue gets its
    // new owner before the session is announced.
    ports_.beginNewSignIn();
    ports_.cloudVoice.reconcilePendingCloudVoiceOwnerScope(cloudVoiceOwnerScope(*installed));
    ports_.authSession.set(installed);
    ports_.activateAccountSettings(installed);
    // A session can arrive already expired, or unusable by this computer's clock, so being
    // installed does not by itself mean signed in.
    ports_.authState.set(isCloudAuthSessionUsable(*installed, ports_.context.currentDate())
                             ? CloudAuthState::signedIn()
                             : CloudAuthState::needsRefresh());
    // These lines were about the previous account's export or deletion.
    ports_.dataRightsStatusMessage.set(std::string());
    ports_.dataRightsErrorMessage.set(std::string());
    co_return true;
}

// Leaves the code step without touching a session already held: the state returns to signed in if
// there is one. The consent has to be given again.
void AccountFlows::cancelClerkEmailCodeEntry() {
    if (ports_.signInController) {
        ports_.signInController->discardPendingAttempt();
    }
    ports_.verificationCodeInput.set(std::string());
    ports_.consentAccepted.set(false);
    ports_.emailCodeSent.set(false);
    ports_.accountErrorMessage.set(std::string());
    ports_.authState.set(ports_.authSession.value() ? CloudAuthState::signedIn()
                                                    : CloudAuthState::signedOut());
}

// ---- The cloud session document --------------------------------------------------------------

Task<void> AccountFlows::refreshCloudSession(bool quiet, bool mayActivateCloudMode) {
    const FlowGuard<AccountFlows> guard(*this);
    if (ports_.isRefreshingSessionDocument.value()) {
        // Only the refresh right after an interactive sign-in waits for a running one to end and
        // then runs for the new account; every other caller leaves it to the running one.
        if (!mayActivateCloudMode || !cloudSessionRefreshTask_ ||
            !cloudSessionRefreshTask_->valid()) {
            co_return;
        }
        // A copy of the handle, since the member can be replaced by another refresh while this one
        // is awaited.
        const TaskHandle<void> running = *cloudSessionRefreshTask_;
        try {
            co_await running;
        } catch (const CancellationError&) {
        }
        // Tested again because a further caller may have started a refresh during the wait.
        if (!guard.alive() || ports_.isRefreshingSessionDocument.value()) {
            co_return;
        }
    }
    const std::optional<std::string> baseURL = parsedAPIBaseURL(ports_.apiBaseURL.value());
    if (!baseURL) {
        if (!quiet) {
            ports_.accountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        }
        co_return;
    }
    // There is no await between the last test of this flag and this line, so a second caller finds
    // it set. performCloudSessionRefresh clears it.
    ports_.isRefreshingSessionDocument.set(true);
    // The refresh is a task of its own, so a later sign-in can wait for it through the handle kept
    // below.
    const TaskHandle<void> run =
        spawn(ports_.context.mainThread,
              runCloudSessionRefresh(guard, *baseURL, quiet, mayActivateCloudMode));
    cloudSessionRefreshTask_ = run;
    try {
        co_await run;
    } catch (const CancellationError&) {
    }
}

// Entry point of the spawned task. It takes a guard instead of using this, because the flows may
// be gone before the task first runs.
Task<void> AccountFlows::runCloudSessionRefresh(FlowGuard<AccountFlows> guard, std::string baseURL,
                                                bool quiet, bool mayActivateCloudMode) {
    Task<void> body;
    {
        // The strong reference ends with this block, so waiting for the body does not keep the
        // flows alive.
        auto self = guard.alive();
        if (!self) {
            co_return;
        }
        body = self->performCloudSessionRefresh(std::move(baseURL), quiet, mayActivateCloudMode);
    }
    co_await std::move(body);
}

Task<void> AccountFlows::performCloudSessionRefresh(std::string baseURL, bool quiet,
                                                    bool mayActivateCloudMode) {
    const FlowGuard<AccountFlows> guard(*this);
    const std::string developmentUser = unicode::trim(ports_.devUnsafeUserID.value());
    // With no session the queued dictations belong to the development user, or to nobody if that
    // field is blank. With a session the owner was set when it was installed.
    if (!ports_.authSession.value()) {
        ports_.cloudVoice.reconcilePendingCloudVoiceOwnerScope(
            developmentUser.empty()
                ? std::nullopt
                : std::optional(CloudVoiceOwnerScope::development(developmentUser)));
    }
    // Remembered before the request, so the address is kept even if the server cannot be reached.
    ports_.defaults.set(kAPIBaseURLKey, baseURL);
    if (!developmentUser.empty()) {
        ports_.defaults.set(kDevUnsafeUserIDKey, developmentUser);
    }
    if (!quiet) {
        ports_.accountErrorMessage.set(std::string());
    }
    // Compared after the request; sign-in and sign-out both move it.
    const std::uint64_t generation = ports_.authGeneration;

    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    std::optional<CloudSessionResponse> document;
    std::exception_ptr failure;
    try {
        auto request = authenticated<CloudSessionResponse>(
            [this, &client, &developmentUser](std::string token) {
                CloudSessionRequest body;
                // A session takes precedence: the development user is named only when none is held
                // at the moment the request is built.
                if (!ports_.authSession.value() && !developmentUser.empty()) {
                    body.devUnsafeUserID = Text(developmentUser);
                }
                return client.cloudSession(std::move(body), std::move(token));
            });
        document = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    // Another account signed in or out meanwhile: this document is not its.
    if (ports_.authGeneration != generation) {
        // Only the flag is put back. Neither the document nor an error is published, since both
        // would concern the earlier account.
        ports_.isRefreshingSessionDocument.set(false);
        co_return;
    }
    // The previous document stays published after a failure. A quiet refresh reports nothing.
    if (!document) {
        if (!quiet) {
            ports_.accountErrorMessage.set(describeFlowError(failure));
        }
        ports_.isRefreshingSessionDocument.set(false);
        co_return;
    }
    ports_.sessionDocument.set(document);
    // The session is read afresh and judged by the present time, since it may have changed while
    // the request ran.
    if (const auto& session = ports_.authSession.value()) {
        ports_.authState.set(isCloudAuthSessionUsable(*session, ports_.context.currentDate())
                                 ? CloudAuthState::signedIn()
                                 : CloudAuthState::needsRefresh());
    }
    // Moving the user's work to the cloud is their choice: only a sign-in they just made counts
    // as one, never a refresh at launch or before expiry.
    if (mayActivateCloudMode && (document->cloudText || document->cloudVoice)) {
        ports_.activeMode.set(ProcessingMode::cloud);
    }
    ports_.context.recordLocalProcessing("cloud.session", cloudSessionSummary(*document));
    // Style profiles are loaded only if the document grants cloud text, cloud voice or cloud style
    // refinement.
    if (document->cloudText || document->cloudVoice || document->styleRefinementCloud) {
        co_await ports_.refreshStyleProfiles(true);
        if (!guard.alive()) {
            co_return;
        }
    }
    // Called as quiet so that this refresh shows a single status line of its own. Errors of the
    // overview still reach the management error line.
    co_await refreshAccountOverview(true);
    if (!guard.alive()) {
        co_return;
    }
    if (!quiet) {
        ports_.context.showStatus("Cloud session refreshed.");
    }
    // Cleared last, so overlapping refreshes are turned away until the profiles and the overview
    // are done too.
    ports_.isRefreshingSessionDocument.set(false);
}

Task<void> AccountFlows::refreshStoredCloudSessionIfAvailable() {
    const auto& session = ports_.authSession.value();
    if (!session) {
        co_return;
    }
    const Timestamp now = ports_.context.currentDate();
    // Any one reason is enough: no document yet, a state that asks for it, a session near its
    // expiry, or one no longer usable. Otherwise no request is made.
    const bool needed = !ports_.sessionDocument.value() ||
                        ports_.authState.value() == CloudAuthState::needsRefresh() ||
                        isCloudAuthSessionDueForRefresh(*session, now) ||
                        !isCloudAuthSessionUsable(*session, now);
    if (needed) {
        co_await refreshCloudSession(true);
    }
}

// ---- Sign-out --------------------------------------------------------------------------------

Task<void> AccountFlows::signOutCloudAuthSession() {
    // A second press while the local sign-out runs does nothing. The flag is released after a
    // failed clear, or once the local part is finished.
    if (isSigningOut_) {
        co_return;
    }
    const FlowGuard<AccountFlows> guard(*this);
    isSigningOut_ = true;
    // Copied now because the tokens are needed for the server's revocation, long after the
    // published session has been removed.
    const std::optional<CloudAuthSession> session = ports_.authSession.value();
    const std::optional<CloudVoiceOwnerScope> ownerScope =
        ports_.cloudVoice.currentCloudVoiceOwnerScope();
    // The returned generation is this sign-out's own; it is compared near the end to see whether
    // something newer has begun.
    const std::uint64_t generation = ports_.beginNewSignIn();
    ports_.cloudVoice.cancelPendingCloudVoiceOperations();

    // The stored session goes first: while it cannot be removed, the account's queued
    // dictations and the sign-in service stay as they are, so nothing is lost on a retry.
    const CloudSession::Stores stores = ports_.sessionStores;
    bool cleared = false;
    try {
        cleared = co_await runBlocking(ports_.context.blocking, [&] {
            MacCloudAuthSessionCoordinator::clear(*stores.store, std::nullopt,
                                                  stores.coordinationStore());
            return true;
        });
    } catch (...) {
        cleared = false;
    }
    if (!guard.alive()) {
        co_return;
    }
    if (!cleared) {
        ports_.authState.set(CloudAuthState::needsRefresh());
        ports_.accountErrorMessage.set(std::string(kClearFailedMessage));
        isSigningOut_ = false;
        co_return;
    }
    // The queue is gone before the account is: a sign-in that follows finds nothing of it.
    bool purged = true;
    if (ownerScope) {
        const TaskHandle<bool> purge = ports_.cloudVoice.purgePendingCloudVoiceScope(*ownerScope);
        // A failed purge does not stop the sign-out; the result is kept for the message shown at
        // the end.
        purged = co_await purge;
        if (!guard.alive()) {
            co_return;
        }
    }

    ports_.cloudVoice.setActiveOwnerScope(std::nullopt);
    ports_.authSession.set(std::nullopt);
    // The busy state again: it holds off a new e-mail-code sign-in until the service's sign-out
    // below has ended.
    ports_.authState.set(CloudAuthState::signingIn());
    ports_.verificationCodeInput.set(std::string());
    ports_.consentAccepted.set(false);
    ports_.emailCodeSent.set(false);
    clearAccountBoundLocalState();

    if (ports_.signInController) {
        auto signOut = ports_.signInController->signOut(std::nullopt);
        co_await std::move(signOut);
        if (!guard.alive()) {
            co_return;
        }
    }
    // If the generation moved during the wait, the state belongs to the newer sign-in and must not
    // be overwritten.
    if (ports_.authGeneration == generation) {
        ports_.authState.set(CloudAuthState::signedOut());
    }
    if (!purged) {
        ports_.accountErrorMessage.set(std::string(kSignedOutPurgeFailedMessage));
    }
    // The local sign-out is complete. What follows only tells the server, and it neither blocks a
    // new sign-in nor changes the account state.
    isSigningOut_ = false;

    const std::optional<std::string> baseURL = parsedAPIBaseURL(ports_.apiBaseURL.value());
    // Nothing to revoke without a session, for a development one, or without a usable address.
    if (!session || session->isDev || !baseURL) {
        co_return;
    }
    const MurlaAPIClient client = ports_.context.makeAPIClient(*baseURL);
    std::optional<AuthSignOutResponse> response;
    std::exception_ptr failure;
    try {
        std::optional<std::string> refreshToken;
        if (session->refreshToken) {
            refreshToken = session->refreshToken->str();
        }
        // The old token is passed directly, not through authenticated, because the published
        // session it would belong to has already been removed.
        auto revoke = client.signOutAuthorization(session->token.str(), std::move(refreshToken));
        response = co_await std::move(revoke);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    // Both outcomes go to the activity log only. A failed revocation does not bring the local
    // session back.
    if (response) {
        ports_.context.recordLocalProcessing(
            "cloud_auth.session.sign_out",
            response->revoked ? std::string("Cloud session revoked server-side.")
                              : "Cloud session revoke best-effort failed: " +
                                    (response->revokeError ? response->revokeError->str()
                                                           : std::string("unknown")) +
                                    ".");
    } else {
        // The description loses its full stop because one follows here: "Timed out." gives
        // "Sign-out call failed: Timed out. Local state cleared anyway."
        ports_.context.recordLocalProcessing(
            "cloud_auth.session.sign_out_error",
            "Sign-out call failed: " + describeFlowErrorMidSentence(failure) +
                ". Local state cleared anyway.");
    }
}

// ---- Account overview ------------------------------------------------------------------------

Task<void> AccountFlows::refreshAccountOverview(bool quiet) {
    const std::string baseURL = ports_.apiBaseURL.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        ports_.managementErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    const FlowGuard<AccountFlows> guard(*this);
    ports_.defaults.set(kAPIBaseURLKey, baseURL);
    ports_.isRefreshingOverview.set(true);
    ports_.managementErrorMessage.set(std::string());
    const std::uint64_t generation = ports_.authGeneration;
    // Each step adds its failure here rather than ending the refresh, so the settings are still
    // tried when the usage request fails.
    std::vector<std::string> failures;
    bool anyStepSucceeded = false;

    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    std::optional<AccountUsageResponse> usage;
    std::exception_ptr usageFailure;
    try {
        auto request = authenticated<AccountUsageResponse>(
            [&client](std::string token) { return client.accountUsage(std::move(token)); });
        usage = co_await std::move(request);
    } catch (...) {
        usageFailure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    // Another account signed in or out meanwhile: nothing of this one is published.
    if (ports_.authGeneration != generation) {
        ports_.isRefreshingOverview.set(false);
        co_return;
    }
    // Set on failure too, which empties the usage shown instead of leaving an old figure in place.
    ports_.accountUsage.set(usage);
    if (usage) {
        anyStepSucceeded = true;
    } else {
        failures.push_back("Usage: " + describeFlowError(usageFailure));
    }

    // Settings need a signed-in account. Without one the step is left out and does not count as a
    // failure.
    if (ports_.authSession.value()) {
        std::exception_ptr settingsFailure;
        try {
            auto refresh = ports_.refreshAccountSettings();
            co_await std::move(refresh);
        } catch (...) {
            settingsFailure = std::current_exception();
        }
        if (!guard.alive()) {
            co_return;
        }
        // Tested again after the second wait, for the same reason as after the first.
        if (ports_.authGeneration != generation) {
            ports_.isRefreshingOverview.set(false);
            co_return;
        }
        if (settingsFailure) {
            failures.push_back("Settings: " + describeFlowError(settingsFailure));
        } else {
            anyStepSucceeded = true;
        }
    }

    if (!failures.empty()) {
        std::string joined;
        for (const auto& failure : failures) {
            // "Usage: A" and "Settings: B" become "Usage: A Settings: B"; the space is added only
            // from the second entry on.
            joined += (joined.empty() ? "" : " ") + failure;
        }
        ports_.managementErrorMessage.set(joined);
        // When no step succeeded there is no status line, only the error text set above.
        if (!quiet && anyStepSucceeded) {
            ports_.context.showStatus("Account overview partially refreshed.");
        }
    } else if (!quiet) {
        ports_.context.showStatus("Account overview refreshed.");
    }
    ports_.isRefreshingOverview.set(false);
}

// ---- The account-bound clean-up --------------------------------------------------------------

void AccountFlows::clearAccountBoundLocalState() {
    // Dropped, not cancelled: a refresh in flight finds the generation moved and stops.
    ports_.dropSessionRefresh();
    // The account's settings are deactivated first, then what was published for it is emptied.
    // Both sign-out paths call this after the session itself has been set to none.
    ports_.activateAccountSettings(std::nullopt);
    ports_.sessionDocument.set(std::nullopt);
    ports_.accountUsage.set(std::nullopt);
    ports_.styleProfiles.set({});
    ports_.activeStyleProfileRevision.set(std::nullopt);

    // The field and its stored key go together; a key left behind would still name the old
    // development user.
    ports_.devUnsafeUserID.set(std::string());
    ports_.defaults.remove(kDevUnsafeUserIDKey);

    // Each switch is paired with its own group of keys, so the pairs must stay matched.
    turnOffSyncSwitch(ports_.cloudKitPrivateSync, kCloudKitSyncKeys, ports_.defaults);
    turnOffSyncSwitch(ports_.murlaServerSync, kServerSyncKeys, ports_.defaults);
    turnOffSyncSwitch(ports_.cloudVoiceHistory, kCloudVoiceHistoryKeys, ports_.defaults);

    ports_.context.recordLocalProcessing("cloud_auth.local_account_state_cleared",
                                         "cleared=account_sync_switches,cloud_session_summaries "
                                         "local_content=kept_on_device");
}

// ---- Sign-in consent -------------------------------------------------------------------------

// A consent ticked under one set of legal documents does not count for another.
void AccountFlows::observeLegalDocumentsForConsent() {
    // The callback uses this, so the observer is held in a member of the flows. It is told the new
    // configuration first and the previous one second.
    legalDocumentsObserver_ =
        ports_.authConfig.observe([this](const std::optional<AuthConfigResponse>& now,
                                         const std::optional<AuthConfigResponse>& before) {
            // No configuration is treated like a configuration without legal documents.
            const auto documentsOf = [](const std::optional<AuthConfigResponse>& config) {
                return config ? config->legalDocuments : std::nullopt;
            };
            // The arguments go in as before, then now, the reverse of the callback's own order.
            if (!legalConsentCarriesOver(documentsOf(before), documentsOf(now)) &&
                ports_.consentAccepted.value()) {
                ports_.consentAccepted.set(false);
            }
        });
}

// ---- The account dictation setting's requests ------------------------------------------------

Task<AccountSettingsRecord> AccountFlows::fetchAccountSettingsRecord() {
    // Unlike the flows above, this method and the next write no messages: a bad address or a
    // failed request is thrown to the caller.
    const std::string baseURL = ports_.apiBaseURL.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    auto request = authenticated<AccountSettingsResponse>(
        [&client](std::string token) { return client.accountSettings(std::move(token)); });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

Task<AccountSettingsRecord>
AccountFlows::putAccountDictationSettings(DictationPostProcessingMode mode,
                                          std::int64_t expectedRevision) {
    const std::string baseURL = ports_.apiBaseURL.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    // The body and the client stay in this frame until the request has ended, because the lambda
    // only borrows them. The caller's revision is sent along with the mode, and the record
    // returned is the one the server answered with.
    const AccountSettingsPutRequest body{.expectedRevision = expectedRevision,
                                         .dictation = {.postProcessingMode = mode}};
    auto request = authenticated<AccountSettingsResponse>([&client, &body](std::string token) {
        return client.putAccountSettings(body, std::move(token));
    });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

} // namespace murla
