// The account flows the sign-in card and the account section call: the e-mail-code sign-in with
// the exchange for the product's session and its installation for every running copy, the cloud
// session document refresh, and sign-out. None throws to its caller: each reports through the
// account messages, cloudAuthState, the status line and the activity log.

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "base/BuildVersion.hpp"
#include "base/ExceptionText.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"

#include <unistd.h>

#include <array>

namespace murla {

namespace {

using state_flow::kInvalidAPIURLMessage;
// Runs sign-in, refresh and sign-out as coroutines on the state object. A sign-in requests a code,
// trades it for a service token and that for a session, installs the session, then loads the
// session document, which leads on to the style profiles and the account overview. The object may
// vanish during a wait, so the flows hold a weak pointer and test it before touching members
// again. cloudAuthGeneration ties results to an account: installing and signing out raise it, and
// the refreshes drop what they fetched under an older number. Handlers only record the exception,
// because co_await is not allowed inside them.
constexpr std::string_view kAuthConfigMissingMessage =
    "Auth config could not be loaded from the Murla backend.";
constexpr std::string_view kSignInUnavailableMessage =
    "Cloud sign-in is unavailable until the current Terms and Privacy Policy are effective.";
constexpr std::string_view kConsentMessage =
    "Confirm your age and review the current Terms and Privacy Policy before continuing.";
constexpr std::string_view kSaveSessionPrefix = "Could not save auth session: ";
using state_flow::kClearFailedMessage;
constexpr std::string_view kSignedOutPurgeFailedMessage =
    "Signed out, but some pending dictation files could not be removed. Restart Murla and try "
    "Sign out again.";
using state_flow::kAPIBaseURLKey;
using state_flow::kDevUnsafeUserIDKey;

std::string describeFlowError(const std::exception_ptr& error) {
    return describeException(error, "Unknown error.");
}

// A description that goes on inside a sentence of ours, without its own full stop.
std::string describeFlowErrorMidSentence(const std::exception_ptr& error) {
    std::string description = describeFlowError(error);
    // Takes off all trailing stops, so "Timed out..." becomes "Timed out". Text made only of stops
    // ends up empty, which also ends the loop.
    while (description.ends_with('.')) {
        description.pop_back();
    }
    return description;
}

// The parse is only a test: the text is returned as entered. Empty text is refused separately,
// because the URI standard counts an empty string as a valid reference.
std::optional<std::string> parsedAPIBaseURL(const std::string& text) {
    if (text.empty() || !parseUriReference(text)) {
        return std::nullopt;
    }
    return text;
}

// The order of the tests keeps a missing gate or missing documents from being dereferenced. A true
// result also promises that legalDocuments is present, which verifyClerkEmailCode relies on when
// it reads the versions.
bool isReadyForSignIn(const AuthConfigResponse& config) {
    return config.providerLaunchGate && config.providerLaunchGate->open && config.legalDocuments &&
           config.legalDocuments->isReadyForAcceptance();
}

// The computer's name as the desktop shows it; none when the system gives none.
std::optional<std::string> deviceLabel() {
    std::array<char, 256> name{};
    // The array starts zeroed and the call is told of 255 of its 256 bytes, so even a name cut to
    // fit without a terminator still ends in a zero.
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    std::string label = unicode::trim(std::string(name.data()));
    if (label.empty()) {
        return std::nullopt;
    }
    return label;
}

} // namespace

// Blank text and the word "unknown" count as missing. "2.1" with "340" gives "2.1 (340)", "2.1"
// with "unknown" gives "2.1", a build alone is returned by itself, and two missing parts give
// none.
std::optional<std::string> MurlaAppState::currentAppVersionString(std::string_view shortVersion,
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

std::optional<std::string> MurlaAppState::currentAppVersionString() {
    return currentAppVersionString(appVersion(), buildNumber());
}

// ---- Sign-in ---------------------------------------------------------------------------------

Task<void> MurlaAppState::refreshAuthConfig() {
    const std::optional<std::string> baseURL = parsedAPIBaseURL(apiBaseURLString.value());
    if (!baseURL) {
        cloudAccountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const MurlaAPIClient client = services.makeAPIClient(*baseURL);
    std::optional<AuthConfigResponse> config;
    std::exception_ptr failure;
    try {
        auto request = client.authConfig();
        config = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    // This test has to come before the members below are used: after a wait the object behind this
    // may be gone.
    if (!weakSelf.lock()) {
        co_return;
    }
    // A failed load leaves the configuration loaded earlier in place and sets only the message.
    if (config) {
        authConfig.set(config);
    } else {
        cloudAccountErrorMessage.set(describeFlowError(failure));
    }
}

// Returns a configuration only when sign-in may go on. Otherwise the reason is in
// cloudAccountErrorMessage, so callers simply stop on an empty result. It loads only when none is
// held; one that is held but not ready is refused without a new request.
Task<std::optional<AuthConfigResponse>> MurlaAppState::signInReadyAuthConfig() {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    if (!authConfig.value()) {
        co_await refreshAuthConfig();
        if (!weakSelf.lock()) {
            co_return std::nullopt;
        }
    }
    const std::optional<AuthConfigResponse> config = authConfig.value();
    if (!config) {
        // refreshAuthConfig may just have left a more exact reason, so the general message fills
        // only an empty one.
        if (cloudAccountErrorMessage.value().empty()) {
            cloudAccountErrorMessage.set(std::string(kAuthConfigMissingMessage));
        }
        co_return std::nullopt;
    }
    if (!isReadyForSignIn(*config)) {
        cloudAccountErrorMessage.set(std::string(kSignInUnavailableMessage));
        co_return std::nullopt;
    }
    co_return config;
}

Task<void> MurlaAppState::sendClerkEmailCode() {
    // A second press while a step runs does nothing.
    if (cloudAuthState.value() == CloudAuthState::signingIn() || !clerkSignInController) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const std::optional<AuthConfigResponse> config = co_await signInReadyAuthConfig();
    if (!weakSelf.lock() || !config) {
        co_return;
    }
    if (!clerkConsentAccepted.value()) {
        cloudAccountErrorMessage.set(std::string(kConsentMessage));
        co_return;
    }
    // Set only after the checks, so a refusal above leaves the state as it was. From here
    // signingIn blocks both sending and verifying, so a path that ends with the object alive must
    // replace it.
    cloudAuthState.set(CloudAuthState::signingIn());
    cloudAccountErrorMessage.set(std::string());
    std::exception_ptr failure;
    try {
        auto prepare = clerkSignInController->prepareEmailCode(
            clerkEmailInput.value(), clerkConsentAccepted.value(), *config);
        co_await std::move(prepare);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    if (failure) {
        const std::string description = describeFlowError(failure);
        cloudAuthState.set(CloudAuthState::error(description));
        cloudAccountErrorMessage.set(description);
        co_return;
    }
    // A code typed for an earlier request is cleared before the card moves to its code step.
    clerkVerificationCodeInput.set(std::string());
    clerkEmailCodeSent.set(true);
    // Asking for a code does not end a session already held, so the state returns to signed in or
    // signed out according to that session.
    cloudAuthState.set(cloudAuthSession.value() ? CloudAuthState::signedIn()
                                                : CloudAuthState::signedOut());
    // The one account event whose content (the address) left this computer.
    std::vector<TelemetryEvent> events = telemetryEvents.value();
    // The newest event goes first. The change is made on a copy and set as a whole, so the
    // property publishes it.
    events.insert(events.begin(),
                  TelemetryEvent{.id = Uuid::random(),
                                 .date = services.currentDate(),
                                 .kind = "cloud_auth.clerk.email_code",
                                 .summary = "Requested Clerk email verification code.",
                                 .contentLeftDevice = true});
    telemetryEvents.set(std::move(events));
}

// If verifying the code or exchanging the token fails, the error is shown while clerkEmailCodeSent
// stays true, so the card remains on its code step. The held session, if there is one, is replaced
// only by applyCloudAuthSession.
Task<void> MurlaAppState::verifyClerkEmailCode() {
    if (cloudAuthState.value() == CloudAuthState::signingIn() || !clerkSignInController) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const std::optional<AuthConfigResponse> config = co_await signInReadyAuthConfig();
    if (!weakSelf.lock() || !config) {
        co_return;
    }
    const std::optional<std::string> baseURL = parsedAPIBaseURL(apiBaseURLString.value());
    if (!baseURL) {
        cloudAccountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    cloudAuthState.set(CloudAuthState::signingIn());
    cloudAccountErrorMessage.set(std::string());

    const MurlaAPIClient client = services.makeAPIClient(*baseURL);
    std::optional<AuthSessionResponse> exchanged;
    std::exception_ptr failure;
    try {
        auto verify =
            clerkSignInController->verifyCode(clerkVerificationCodeInput.value(), *config);
        const std::string serviceToken = co_await std::move(verify);
        // Needed inside the try block as well, because the request built below reads members of
        // the object after the wait.
        if (!weakSelf.lock()) {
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
        request.ageConfirmed18Plus = clerkConsentAccepted.value();
        // legalDocuments is present here because signInReadyAuthConfig returns no configuration
        // without it. The versions sent come from the same configuration the code was verified
        // with.
        request.termsVersion = config->legalDocuments->termsVersion;
        request.privacyVersion = config->legalDocuments->privacyPolicyVersion;
        auto exchange = client.exchangeClerkSession(std::move(request));
        exchanged = co_await std::move(exchange);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    // No response at this point means that something threw, so failure is set and can be
    // described.
    if (!exchanged) {
        const std::string description = describeFlowError(failure);
        cloudAuthState.set(CloudAuthState::error(description));
        cloudAccountErrorMessage.set(description);
        co_return;
    }

    CloudAuthSession session;
    session.token = exchanged->token;
    session.tokenType = exchanged->tokenType;
    session.refreshToken = exchanged->refreshToken;
    session.userID = exchanged->userID;
    // The auth part is optional, and the identity fields are filled only when it came. A reply
    // that has it without a dev flag counts as an ordinary session.
    if (exchanged->auth) {
        session.email = exchanged->auth->email;
        session.externalSubject = exchanged->auth->externalSubject;
        session.provider = exchanged->auth->provider;
        session.isDev = exchanged->auth->dev.value_or(false);
    }
    // Set here, so applyCloudAuthSession, which supplies a generation only when one is missing,
    // keeps this value.
    session.generation = Uuid::random();
    session.issuedAt = services.currentDate();
    session.expiresAt = exchanged->expiryDate();

    const bool installed = co_await applyCloudAuthSession(session);
    if (!weakSelf.lock()) {
        co_return;
    }
    if (!installed) {
        // Nothing was signed in: say so and keep the card on its code step for another try. The
        // service's session would otherwise linger without a product session behind it.
        cloudAuthState.set(CloudAuthState::error(cloudAccountErrorMessage.value()));
        auto signOut = clerkSignInController->signOut(config);
        co_await std::move(signOut);
        co_return;
    }

    // The card is reset only once the session is installed; an earlier reset would have cost the
    // user the code step on a failure.
    clerkEmailCodeSent.set(false);
    clerkVerificationCodeInput.set(std::string());
    clerkConsentAccepted.set(false);
    // The install has just published the session, so the optional is filled. The reference points
    // into the property and must not be used after the refresh below, which may replace or clear
    // the session; that is why the token is copied first.
    const CloudAuthSession& held = *cloudAuthSession.value();
    std::string who = "Murla user";
    // The e-mail address comes first, then the external subject, then the general name. An empty
    // value counts as missing.
    if (held.email && !held.email->str().empty()) {
        who = held.email->str();
    } else if (held.externalSubject && !held.externalSubject->str().empty()) {
        who = held.externalSubject->str();
    }
    recordLocalProcessing("cloud_auth.clerk.session", "Signed in as " + who);

    const std::optional<std::string> rememberedToken = held.token.str();
    // Not quiet, so that a failure leaves a message for the test below. The second argument marks
    // a sign-in just made: it lets the refresh wait for a running one and switch to cloud mode.
    co_await refreshCloudSession(false, true);
    if (!weakSelf.lock()) {
        co_return;
    }
    const auto& now = cloudAuthSession.value();
    const std::optional<std::string> currentToken =
        now ? std::optional<std::string>(now->token.str()) : std::nullopt;
    // A message with the same token still held means that the sign-in stood but its refresh
    // failed, so the session is kept and marked for refresh. If the token changed or went away
    // during the wait, the state belongs to that change and is left alone.
    if (currentToken == rememberedToken && !cloudAccountErrorMessage.value().empty()) {
        cloudAuthState.set(CloudAuthState::needsRefresh());
    }
}

// Installs in the stores first and changes memory only after that. A failed install therefore
// leaves the earlier account, its generation and its running refresh untouched, with only the
// message set.
Task<bool> MurlaAppState::applyCloudAuthSession(CloudAuthSession session) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    if (!session.generation) {
        session.generation = Uuid::random();
    }
    const CloudAuthStores stores = cloudAuthStores();
    std::optional<CloudAuthSession> installed;
    std::exception_ptr failure;
    try {
        // The work is handed to the blocking executor, and the lambda borrows session and stores
        // from this coroutine's frame, so the frame has to last until the work is done.
        installed = co_await runBlocking(blockingExecutor_, [&] {
            return MacCloudAuthSessionCoordinator::install(session, *stores.store,
                                                           stores.coordinationStore());
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakSelf.lock()) {
        co_return false;
    }
    if (!installed) {
        cloudAccountErrorMessage.set(std::string(kSaveSessionPrefix) + describeFlowError(failure));
        co_return false;
    }
    // Raised before the new session is published. A document refresh that noted 4 finds 5 when its
    // reply arrives and drops it.
    ++cloudAuthGeneration;
    // A refresh still under way belongs to the session being replaced. It is cancelled and its
    // handle dropped, so later code cannot take it for one of the new session.
    if (inFlightRefresh && inFlightRefresh->valid()) {
        inFlightRefresh->cancel();
    }
    inFlightRefresh.reset();
    // The queue's owner is settled before the session is published, so code reacting to the new
    // session finds it in place. From here on the value the coordinator returned is used, not the
    // argument.
    reconcilePendingCloudVoiceOwnerScope(cloudVoiceOwnerScope(*installed));
    cloudAuthSession.set(installed);
    activateAccountDictationSettingsScope(installed);
    // A session can be past use by the time it is installed. It is then kept and marked for
    // refresh, and the install still counts as a success.
    cloudAuthState.set(isCloudAuthSessionUsable(*installed, services.currentDate())
                           ? CloudAuthState::signedIn()
                           : CloudAuthState::needsRefresh());
    accountDataRightsStatusMessage.set(std::string());
    accountDataRightsErrorMessage.set(std::string());
    co_return true;
}

// Gives up the card's attempt without touching a held session. Consent is cleared too, so the next
// attempt has to ask for it again.
void MurlaAppState::cancelClerkEmailCodeEntry() {
    if (clerkSignInController) {
        clerkSignInController->discardPendingAttempt();
    }
    clerkVerificationCodeInput.set(std::string());
    clerkConsentAccepted.set(false);
    clerkEmailCodeSent.set(false);
    cloudAccountErrorMessage.set(std::string());
    cloudAuthState.set(cloudAuthSession.value() ? CloudAuthState::signedIn()
                                                : CloudAuthState::signedOut());
}

// ---- The cloud session document --------------------------------------------------------------

std::string MurlaAppState::cloudSessionSummary(const CloudSessionResponse& response) {
    return murla::cloudSessionSummary(response);
}

Task<void> MurlaAppState::refreshCloudSession(bool quiet, bool mayActivateCloudMode) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    if (isRefreshingCloudSession.value()) {
        // Only the refresh right after an interactive sign-in waits for a running one to end and
        // then runs for the new account; every other caller leaves it to the running one.
        if (!mayActivateCloudMode || !cloudSessionRefreshTask ||
            !cloudSessionRefreshTask->valid()) {
            co_return;
        }
        // The handle is copied, because the member may be given a newer task during the wait.
        const TaskHandle<void> running = *cloudSessionRefreshTask;
        try {
            co_await running;
        } catch (const CancellationError&) {
        }
        // Another caller may have started a refresh before this one resumed; that refresh then
        // does the work.
        if (!weakSelf.lock() || isRefreshingCloudSession.value()) {
            co_return;
        }
    }
    const std::optional<std::string> baseURL = parsedAPIBaseURL(apiBaseURLString.value());
    if (!baseURL) {
        if (!quiet) {
            cloudAccountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        }
        co_return;
    }
    // Set before the task is spawned, so a caller arriving meanwhile sees a refresh under way.
    // performCloudSessionRefresh is what clears it. The handle is kept so that a sign-in can wait
    // for this run.
    isRefreshingCloudSession.set(true);
    const TaskHandle<void> run =
        spawn(mainThread_, runCloudSessionRefresh(weakSelf, *baseURL, quiet, mayActivateCloudMode));
    cloudSessionRefreshTask = run;
    try {
        co_await run;
    } catch (const CancellationError&) {
    }
}

Task<void> MurlaAppState::runCloudSessionRefresh(std::weak_ptr<MurlaAppState> weakSelf,
                                                 std::string baseURL, bool quiet,
                                                 bool mayActivateCloudMode) {
    // The strong pointer lives only in the inner block, long enough to create the body. Holding it
    // across the wait would keep the state object alive for as long as the network takes.
    Task<void> body;
    {
        auto self = weakSelf.lock();
        if (!self) {
            co_return;
        }
        body = self->performCloudSessionRefresh(std::move(baseURL), quiet, mayActivateCloudMode);
    }
    co_await std::move(body);
}

Task<void> MurlaAppState::performCloudSessionRefresh(std::string baseURL, bool quiet,
                                                     bool mayActivateCloudMode) {
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    const std::string developmentUser = unicode::trim(devUnsafeUserID.value());
    // The development id decides the owner of pending dictations only when no session is held; a
    // blank id means no owner. With a session, the owner stays as it is.
    if (!cloudAuthSession.value()) {
        reconcilePendingCloudVoiceOwnerScope(
            developmentUser.empty()
                ? std::nullopt
                : std::optional(CloudVoiceOwnerScope::development(developmentUser)));
    }
    standardDefaults_.set(kAPIBaseURLKey, baseURL);
    // A blank id is not written, so emptying the field leaves the stored id in place here.
    if (!developmentUser.empty()) {
        standardDefaults_.set(kDevUnsafeUserIDKey, developmentUser);
    }
    if (!quiet) {
        cloudAccountErrorMessage.set(std::string());
    }
    // Noted before the wait, to be compared with the current number when the reply arrives.
    const std::uint64_t generation = cloudAuthGeneration;

    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    std::optional<CloudSessionResponse> document;
    std::exception_ptr failure;
    try {
        auto request =
            performAuthenticatedCloudRequest([this, &client, &developmentUser](std::string token) {
                CloudSessionRequest body;
                // Tested when the request is built, not when the refresh began, so the development
                // id goes out only if no session is held at that moment.
                if (!cloudAuthSession.value() && !developmentUser.empty()) {
                    body.devUnsafeUserID = Text(developmentUser);
                }
                return client.cloudSession(std::move(body), std::move(token));
            });
        document = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    // Another account signed in or out meanwhile: this document is not its.
    if (cloudAuthGeneration != generation) {
        // The flag must be cleared here too. A sign-in waiting in refreshCloudSession looks at it
        // next and would give up its own refresh if it were still set.
        isRefreshingCloudSession.set(false);
        co_return;
    }
    if (!document) {
        // A failure keeps the earlier document. A quiet refresh does not report it either.
        if (!quiet) {
            cloudAccountErrorMessage.set(describeFlowError(failure));
        }
        isRefreshingCloudSession.set(false);
        co_return;
    }
    cloudSession.set(document);
    // Judged by the session held now, after the request. Without a session, as with a development
    // id alone, the sign-in state is not touched.
    if (const auto& session = cloudAuthSession.value()) {
        cloudAuthState.set(isCloudAuthSessionUsable(*session, services.currentDate())
                               ? CloudAuthState::signedIn()
                               : CloudAuthState::needsRefresh());
    }
    // Moving the user's work to the cloud is their choice: only a sign-in they just made counts
    // as one, never a refresh at launch or before expiry.
    if (mayActivateCloudMode && (document->cloudText || document->cloudVoice)) {
        activeMode.set(ProcessingMode::cloud);
    }
    recordLocalProcessing("cloud.session", cloudSessionSummary(*document));
    // Profiles are fetched only when the document grants at least one of the three cloud features.
    if (document->cloudText || document->cloudVoice || document->styleRefinementCloud) {
        co_await refreshStyleProfiles(true);
        if (!weakSelf.lock()) {
            co_return;
        }
    }
    // Runs for every document that was accepted. It is quiet, and its failures go to
    // accountManagementErrorMessage, apart from the sign-in message.
    co_await refreshAccountOverview(true);
    if (!weakSelf.lock()) {
        co_return;
    }
    if (!quiet) {
        showStatus("Cloud session refreshed.");
    }
    // Cleared last, so the refresh counts as running until the profiles and the overview are done
    // too.
    isRefreshingCloudSession.set(false);
}

Task<void> MurlaAppState::refreshStoredCloudSessionIfAvailable() {
    const auto& session = cloudAuthSession.value();
    if (!session) {
        co_return;
    }
    const Timestamp now = services.currentDate();
    // One reason is enough: no document yet, a state that asks for it, a session due for refresh,
    // or one no longer usable. Otherwise no request is made.
    const bool needed =
        !cloudSession.value() || cloudAuthState.value() == CloudAuthState::needsRefresh() ||
        isCloudAuthSessionDueForRefresh(*session, now) || !isCloudAuthSessionUsable(*session, now);
    if (needed) {
        co_await refreshCloudSession(true);
    }
}

// ---- Sign-out --------------------------------------------------------------------------------

Task<void> MurlaAppState::signOutCloudAuthSession() {
    if (isSigningOutCloudAuthSession) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    isSigningOutCloudAuthSession = true;
    // Copied now, because the property is cleared further down while the server call at the end
    // still needs the tokens.
    const std::optional<CloudAuthSession> session = cloudAuthSession.value();
    const std::optional<CloudVoiceOwnerScope> ownerScope = currentCloudVoiceOwnerScope();
    // Raising the number makes running refreshes drop their results, and the copy marks this
    // sign-out. If it goes from 7 to 8, the state becomes signed out at the end only while the
    // number is still 8; a sign-in installed meanwhile makes it 9 and keeps its own state.
    const std::uint64_t generation = ++cloudAuthGeneration;
    if (inFlightRefresh && inFlightRefresh->valid()) {
        inFlightRefresh->cancel();
    }
    inFlightRefresh.reset();
    cancelPendingCloudVoiceOperations();

    // The stored session goes first: while it cannot be removed, the account's queued
    // dictations and the sign-in service stay as they are, so nothing is lost on a retry.
    const CloudAuthStores stores = cloudAuthStores();
    bool cleared = false;
    try {
        // The returned true is reached only when clearing did not throw, so cleared tells success
        // from failure.
        cleared = co_await runBlocking(blockingExecutor_, [&] {
            MacCloudAuthSessionCoordinator::clear(*stores.store, std::nullopt,
                                                  stores.coordinationStore());
            return true;
        });
    } catch (...) {
        cleared = false;
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    // The session stays published, and releasing the flag lets the user try the sign-out again.
    if (!cleared) {
        cloudAuthState.set(CloudAuthState::needsRefresh());
        cloudAccountErrorMessage.set(std::string(kClearFailedMessage));
        isSigningOutCloudAuthSession = false;
        co_return;
    }
    // The queue is gone before the account is: a sign-in that follows finds nothing of it.
    bool purged = true;
    // Without an owner there is nothing to purge, and purged stays true. A failed purge does not
    // stop the sign-out; it is reported once the state has settled.
    if (ownerScope) {
        const TaskHandle<bool> purge = purgePendingCloudVoiceScope(*ownerScope);
        purged = co_await purge;
        if (!weakSelf.lock()) {
            co_return;
        }
    }

    cloudVoiceQueue_->setActiveOwnerScope(std::nullopt);
    cloudAuthSession.set(std::nullopt);
    // signingIn serves as the busy state here: it makes sending and verifying a code return at
    // once while the sign-in service is still signing out.
    cloudAuthState.set(CloudAuthState::signingIn());
    clerkVerificationCodeInput.set(std::string());
    clerkConsentAccepted.set(false);
    clerkEmailCodeSent.set(false);
    clearAccountBoundLocalStateForSignOut();

    if (clerkSignInController) {
        auto signOut = clerkSignInController->signOut(std::nullopt);
        co_await std::move(signOut);
        if (!weakSelf.lock()) {
            co_return;
        }
    }
    if (cloudAuthGeneration == generation) {
        cloudAuthState.set(CloudAuthState::signedOut());
    }
    if (!purged) {
        cloudAccountErrorMessage.set(std::string(kSignedOutPurgeFailedMessage));
    }
    // Released before the server call. The sign-out is complete on this computer by now, and a
    // slow or failed revocation must not hold up the next one.
    isSigningOutCloudAuthSession = false;

    const std::optional<std::string> baseURL = parsedAPIBaseURL(apiBaseURLString.value());
    // The server is not called without a session, for a development session, or when the address
    // does not parse.
    if (!session || session->isDev || !baseURL) {
        co_return;
    }
    const MurlaAPIClient client = services.makeAPIClient(*baseURL);
    std::optional<AuthSignOutResponse> response;
    std::exception_ptr failure;
    try {
        std::optional<std::string> refreshToken;
        if (session->refreshToken) {
            refreshToken = session->refreshToken->str();
        }
        auto revoke = client.signOutAuthorization(session->token.str(), std::move(refreshToken));
        response = co_await std::move(revoke);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    // Three outcomes are told apart: revoked, answered but not revoked, and a failed call. They go
    // to the activity log only, since the local sign-out stands in each case.
    if (response) {
        recordLocalProcessing("cloud_auth.session.sign_out",
                              response->revoked
                                  ? std::string("Cloud session revoked server-side.")
                                  : "Cloud session revoke best-effort failed: " +
                                        (response->revokeError ? response->revokeError->str()
                                                               : std::string("unknown")) +
                                        ".");
    } else {
        recordLocalProcessing("cloud_auth.session.sign_out_error",
                              "Sign-out call failed: " + describeFlowErrorMidSentence(failure) +
                                  ". Local state cleared anyway.");
    }
}

// ---- Account overview ------------------------------------------------------------------------

Task<void> MurlaAppState::refreshAccountOverview(bool quiet) {
    const std::string baseURL = apiBaseURLString.value();
    // Reported even when quiet, unlike in refreshCloudSession. Here quiet holds back only the
    // status line at the end.
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        accountManagementErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakSelf = weak_from_this();
    standardDefaults_.set(kAPIBaseURLKey, baseURL);
    isRefreshingAccountOverview.set(true);
    accountManagementErrorMessage.set(std::string());
    const std::uint64_t generation = cloudAuthGeneration;
    std::vector<std::string> failures;
    bool anyStepSucceeded = false;

    const MurlaAPIClient client = services.makeAPIClient(baseURL);
    std::optional<AccountUsageResponse> usage;
    std::exception_ptr usageFailure;
    try {
        auto request = performAuthenticatedCloudRequest(
            [&client](std::string token) { return client.accountUsage(std::move(token)); });
        usage = co_await std::move(request);
    } catch (...) {
        usageFailure = std::current_exception();
    }
    if (!weakSelf.lock()) {
        co_return;
    }
    // Another account signed in or out meanwhile: nothing of this one is published.
    if (cloudAuthGeneration != generation) {
        isRefreshingAccountOverview.set(false);
        co_return;
    }
    // Set on failure as well, which empties the property, so figures from an earlier load do not
    // stay on show as current.
    accountUsage.set(usage);
    if (usage) {
        anyStepSucceeded = true;
    } else {
        failures.push_back("Usage: " + describeFlowError(usageFailure));
    }

    // The settings belong to a signed-in account, so without a session the overview consists of
    // the usage alone.
    if (cloudAuthSession.value()) {
        std::exception_ptr settingsFailure;
        try {
            auto refresh = refreshAccountDictationSettings();
            co_await std::move(refresh);
        } catch (...) {
            settingsFailure = std::current_exception();
        }
        if (!weakSelf.lock()) {
            co_return;
        }
        // Compared again because the settings request was another wait. The refreshing flag has to
        // be cleared on this way out too.
        if (cloudAuthGeneration != generation) {
            isRefreshingAccountOverview.set(false);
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
            // A space goes in only between entries: "Usage: offline" and "Settings: timed out"
            // become "Usage: offline Settings: timed out".
            joined += (joined.empty() ? "" : " ") + failure;
        }
        accountManagementErrorMessage.set(joined);
        // Usage loaded with settings failed counts as partial. When no step succeeded, only the
        // error message is set and no status is shown.
        if (!quiet && anyStepSucceeded) {
            showStatus("Account overview partially refreshed.");
        }
    } else if (!quiet) {
        showStatus("Account overview refreshed.");
    }
    isRefreshingAccountOverview.set(false);
}

} // namespace murla
