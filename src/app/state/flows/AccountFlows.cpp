// The account flows the sign-in card and the account section call: the e-mail-code sign-in with
// the exchange for the product's session and its installation for every running copy, the cloud
// session document refresh, sign-out and the account overview; the consent that follows the
// legal documents, the account-bound clean-up and the account dictation setting's requests.

#include "app/state/flows/AccountFlows.hpp"

#include "app/account/AccountSettingsOwnership.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/settings/LegalDocumentRules.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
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
    std::string description = describeFlowError(error);
    while (description.ends_with('.')) {
        description.pop_back();
    }
    return description;
}

std::optional<std::string> parsedAPIBaseURL(const std::string& text) {
    if (text.empty() || !parseUriReference(text)) {
        return std::nullopt;
    }
    return text;
}

bool isReadyForSignIn(const AuthConfigResponse& config) {
    return config.providerLaunchGate && config.providerLaunchGate->open && config.legalDocuments &&
           config.legalDocuments->isReadyForAcceptance();
}

// The computer's name as the desktop shows it; none when the system gives none.
std::optional<std::string> deviceLabel() {
    std::array<char, 256> name{};
    if (gethostname(name.data(), name.size() - 1) != 0) {
        return std::nullopt;
    }
    std::string label = unicode::trim(std::string(name.data()));
    if (label.empty()) {
        return std::nullopt;
    }
    return label;
}

// One of the account's sync switches with what it shows and the keys it is stored under.
struct SyncSwitchGroup {
    // Raised while the switch is set, so that the change does not count as the user's.
    bool& isLoadingSettings;
    Published<bool>& enabled;
    // None for a switch that keeps no revision.
    Published<std::int64_t>* lastRevision;
    Published<std::optional<Timestamp>>& lastSyncedAt;
    Published<std::string>& statusMessage;
    Published<std::string>& errorMessage;
    Published<bool>& isSyncing;
    std::span<const std::string_view> keys;
};

// Turns the switch off as a restored value, clears its progress and messages and removes its
// stored keys.
void turnOffSyncSwitches(const SyncSwitchGroup& group, Preferences& defaults) {
    group.isLoadingSettings = true;
    group.enabled.set(false);
    group.isLoadingSettings = false;
    if (group.lastRevision) {
        group.lastRevision->set(0);
    }
    group.lastSyncedAt.set(std::nullopt);
    group.statusMessage.set(std::string());
    group.errorMessage.set(std::string());
    group.isSyncing.set(false);
    for (const auto key : group.keys) {
        defaults.remove(key);
    }
}

} // namespace

AccountFlows::AccountFlows(MurlaAppState& state, CloudSession& session)
    : state_(state), session_(session) {}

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
    const std::optional<std::string> baseURL = parsedAPIBaseURL(state_.apiBaseURLString.value());
    if (!baseURL) {
        state_.cloudAccountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    const MurlaAPIClient client = state_.services.makeAPIClient(*baseURL);
    std::optional<AuthConfigResponse> config;
    std::exception_ptr failure;
    try {
        auto request = client.authConfig();
        config = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (config) {
        state_.authConfig.set(config);
    } else {
        state_.cloudAccountErrorMessage.set(describeFlowError(failure));
    }
}

Task<std::optional<AuthConfigResponse>> AccountFlows::signInReadyAuthConfig() {
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    if (!state_.authConfig.value()) {
        co_await refreshAuthConfig();
        if (!weakState.lock()) {
            co_return std::nullopt;
        }
    }
    const std::optional<AuthConfigResponse> config = state_.authConfig.value();
    if (!config) {
        if (state_.cloudAccountErrorMessage.value().empty()) {
            state_.cloudAccountErrorMessage.set(std::string(kAuthConfigMissingMessage));
        }
        co_return std::nullopt;
    }
    if (!isReadyForSignIn(*config)) {
        state_.cloudAccountErrorMessage.set(std::string(kSignInUnavailableMessage));
        co_return std::nullopt;
    }
    co_return config;
}

Task<void> AccountFlows::sendClerkEmailCode() {
    // A second press while a step runs does nothing.
    if (state_.cloudAuthState.value() == CloudAuthState::signingIn() ||
        !state_.internals_->clerkSignInController) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    const std::optional<AuthConfigResponse> config = co_await signInReadyAuthConfig();
    if (!weakState.lock() || !config) {
        co_return;
    }
    if (!state_.clerkConsentAccepted.value()) {
        state_.cloudAccountErrorMessage.set(std::string(kConsentMessage));
        co_return;
    }
    state_.cloudAuthState.set(CloudAuthState::signingIn());
    state_.cloudAccountErrorMessage.set(std::string());
    std::exception_ptr failure;
    try {
        auto prepare = state_.internals_->clerkSignInController->prepareEmailCode(
            state_.clerkEmailInput.value(), state_.clerkConsentAccepted.value(), *config);
        co_await std::move(prepare);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (failure) {
        const std::string description = describeFlowError(failure);
        state_.cloudAuthState.set(CloudAuthState::error(description));
        state_.cloudAccountErrorMessage.set(description);
        co_return;
    }
    state_.clerkVerificationCodeInput.set(std::string());
    state_.clerkEmailCodeSent.set(true);
    state_.cloudAuthState.set(state_.cloudAuthSession.value() ? CloudAuthState::signedIn()
                                                              : CloudAuthState::signedOut());
    // The one account event whose content (the address) left this computer.
    std::vector<TelemetryEvent> events = state_.telemetryEvents.value();
    events.insert(events.begin(),
                  TelemetryEvent{.id = Uuid::random(),
                                 .date = state_.services.currentDate(),
                                 .kind = "cloud_auth.clerk.email_code",
                                 .summary = "Requested Clerk email verification code.",
                                 .contentLeftDevice = true});
    state_.telemetryEvents.set(std::move(events));
}

Task<void> AccountFlows::verifyClerkEmailCode() {
    if (state_.cloudAuthState.value() == CloudAuthState::signingIn() ||
        !state_.internals_->clerkSignInController) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    const std::optional<AuthConfigResponse> config = co_await signInReadyAuthConfig();
    if (!weakState.lock() || !config) {
        co_return;
    }
    const std::optional<std::string> baseURL = parsedAPIBaseURL(state_.apiBaseURLString.value());
    if (!baseURL) {
        state_.cloudAccountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    state_.cloudAuthState.set(CloudAuthState::signingIn());
    state_.cloudAccountErrorMessage.set(std::string());

    const MurlaAPIClient client = state_.services.makeAPIClient(*baseURL);
    std::optional<AuthSessionResponse> exchanged;
    std::exception_ptr failure;
    try {
        auto verify = state_.internals_->clerkSignInController->verifyCode(
            state_.clerkVerificationCodeInput.value(), *config);
        const std::string serviceToken = co_await std::move(verify);
        if (!weakState.lock()) {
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
        request.ageConfirmed18Plus = state_.clerkConsentAccepted.value();
        request.termsVersion = config->legalDocuments->termsVersion;
        request.privacyVersion = config->legalDocuments->privacyPolicyVersion;
        auto exchange = client.exchangeClerkSession(std::move(request));
        exchanged = co_await std::move(exchange);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (!exchanged) {
        const std::string description = describeFlowError(failure);
        state_.cloudAuthState.set(CloudAuthState::error(description));
        state_.cloudAccountErrorMessage.set(description);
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
        session.isDev = exchanged->auth->dev.value_or(false);
    }
    session.generation = Uuid::random();
    session.issuedAt = state_.services.currentDate();
    session.expiresAt = exchanged->expiryDate();

    const bool installed = co_await applyCloudAuthSession(session);
    if (!weakState.lock()) {
        co_return;
    }
    if (!installed) {
        // Nothing was signed in: say so and keep the card on its code step for another try. The
        // service's session would otherwise linger without a product session behind it.
        state_.cloudAuthState.set(CloudAuthState::error(state_.cloudAccountErrorMessage.value()));
        auto signOut = state_.internals_->clerkSignInController->signOut(config);
        co_await std::move(signOut);
        co_return;
    }

    state_.clerkEmailCodeSent.set(false);
    state_.clerkVerificationCodeInput.set(std::string());
    state_.clerkConsentAccepted.set(false);
    const CloudAuthSession& held = *state_.cloudAuthSession.value();
    std::string who = "Murla user";
    if (held.email && !held.email->str().empty()) {
        who = held.email->str();
    } else if (held.externalSubject && !held.externalSubject->str().empty()) {
        who = held.externalSubject->str();
    }
    state_.recordLocalProcessing("cloud_auth.clerk.session", "Signed in as " + who);

    const std::optional<std::string> rememberedToken = held.token.str();
    co_await refreshCloudSession(false, true);
    if (!weakState.lock()) {
        co_return;
    }
    const auto& now = state_.cloudAuthSession.value();
    const std::optional<std::string> currentToken =
        now ? std::optional<std::string>(now->token.str()) : std::nullopt;
    if (currentToken == rememberedToken && !state_.cloudAccountErrorMessage.value().empty()) {
        state_.cloudAuthState.set(CloudAuthState::needsRefresh());
    }
}

Task<bool> AccountFlows::applyCloudAuthSession(CloudAuthSession session) {
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    if (!session.generation) {
        session.generation = Uuid::random();
    }
    const CloudSession::Stores stores = session_.stores();
    std::optional<CloudAuthSession> installed;
    std::exception_ptr failure;
    try {
        installed = co_await runBlocking(state_.blockingExecutor(), [&] {
            return MacCloudAuthSessionCoordinator::install(session, *stores.store,
                                                           stores.coordinationStore());
        });
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return false;
    }
    if (!installed) {
        state_.cloudAccountErrorMessage.set(std::string(kSaveSessionPrefix) +
                                            describeFlowError(failure));
        co_return false;
    }
    session_.beginNewSignIn();
    state_.cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(cloudVoiceOwnerScope(*installed));
    state_.cloudAuthSession.set(installed);
    state_.accountSettingsSync_->activate(installed);
    state_.cloudAuthState.set(isCloudAuthSessionUsable(*installed, state_.services.currentDate())
                                  ? CloudAuthState::signedIn()
                                  : CloudAuthState::needsRefresh());
    state_.accountDataRightsStatusMessage.set(std::string());
    state_.accountDataRightsErrorMessage.set(std::string());
    co_return true;
}

void AccountFlows::cancelClerkEmailCodeEntry() {
    if (state_.internals_->clerkSignInController) {
        state_.internals_->clerkSignInController->discardPendingAttempt();
    }
    state_.clerkVerificationCodeInput.set(std::string());
    state_.clerkConsentAccepted.set(false);
    state_.clerkEmailCodeSent.set(false);
    state_.cloudAccountErrorMessage.set(std::string());
    state_.cloudAuthState.set(state_.cloudAuthSession.value() ? CloudAuthState::signedIn()
                                                              : CloudAuthState::signedOut());
}

// ---- The cloud session document --------------------------------------------------------------

Task<void> AccountFlows::refreshCloudSession(bool quiet, bool mayActivateCloudMode) {
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    if (state_.isRefreshingCloudSession.value()) {
        // Only the refresh right after an interactive sign-in waits for a running one to end and
        // then runs for the new account; every other caller leaves it to the running one.
        if (!mayActivateCloudMode || !cloudSessionRefreshTask_ ||
            !cloudSessionRefreshTask_->valid()) {
            co_return;
        }
        const TaskHandle<void> running = *cloudSessionRefreshTask_;
        try {
            co_await running;
        } catch (const CancellationError&) {
        }
        if (!weakState.lock() || state_.isRefreshingCloudSession.value()) {
            co_return;
        }
    }
    const std::optional<std::string> baseURL = parsedAPIBaseURL(state_.apiBaseURLString.value());
    if (!baseURL) {
        if (!quiet) {
            state_.cloudAccountErrorMessage.set(std::string(kInvalidAPIURLMessage));
        }
        co_return;
    }
    state_.isRefreshingCloudSession.set(true);
    const TaskHandle<void> run =
        spawn(state_.mainThread(),
              runCloudSessionRefresh(weakState, *baseURL, quiet, mayActivateCloudMode));
    cloudSessionRefreshTask_ = run;
    try {
        co_await run;
    } catch (const CancellationError&) {
    }
}

Task<void> AccountFlows::runCloudSessionRefresh(std::weak_ptr<MurlaAppState> weakState,
                                                std::string baseURL, bool quiet,
                                                bool mayActivateCloudMode) {
    Task<void> body;
    {
        auto self = weakState.lock();
        if (!self) {
            co_return;
        }
        body = self->accountFlows_->performCloudSessionRefresh(std::move(baseURL), quiet,
                                                               mayActivateCloudMode);
    }
    co_await std::move(body);
}

Task<void> AccountFlows::performCloudSessionRefresh(std::string baseURL, bool quiet,
                                                    bool mayActivateCloudMode) {
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    const std::string developmentUser = unicode::trim(state_.devUnsafeUserID.value());
    if (!state_.cloudAuthSession.value()) {
        state_.cloudVoiceQueue_->reconcilePendingCloudVoiceOwnerScope(
            developmentUser.empty()
                ? std::nullopt
                : std::optional(CloudVoiceOwnerScope::development(developmentUser)));
    }
    state_.standardDefaults().set(kAPIBaseURLKey, baseURL);
    if (!developmentUser.empty()) {
        state_.standardDefaults().set(kDevUnsafeUserIDKey, developmentUser);
    }
    if (!quiet) {
        state_.cloudAccountErrorMessage.set(std::string());
    }
    const std::uint64_t generation = session_.authGeneration();

    const MurlaAPIClient client = state_.services.makeAPIClient(baseURL);
    std::optional<CloudSessionResponse> document;
    std::exception_ptr failure;
    try {
        auto request = session_.performAuthenticatedCloudRequest(
            [this, &client, &developmentUser](std::string token) {
                CloudSessionRequest body;
                if (!state_.cloudAuthSession.value() && !developmentUser.empty()) {
                    body.devUnsafeUserID = Text(developmentUser);
                }
                return client.cloudSession(std::move(body), std::move(token));
            });
        document = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    // Another account signed in or out meanwhile: this document is not its.
    if (session_.authGeneration() != generation) {
        state_.isRefreshingCloudSession.set(false);
        co_return;
    }
    if (!document) {
        if (!quiet) {
            state_.cloudAccountErrorMessage.set(describeFlowError(failure));
        }
        state_.isRefreshingCloudSession.set(false);
        co_return;
    }
    state_.cloudSession.set(document);
    if (const auto& session = state_.cloudAuthSession.value()) {
        state_.cloudAuthState.set(isCloudAuthSessionUsable(*session, state_.services.currentDate())
                                      ? CloudAuthState::signedIn()
                                      : CloudAuthState::needsRefresh());
    }
    // Moving the user's work to the cloud is their choice: only a sign-in they just made counts
    // as one, never a refresh at launch or before expiry.
    if (mayActivateCloudMode && (document->cloudText || document->cloudVoice)) {
        state_.activeMode.set(ProcessingMode::cloud);
    }
    state_.recordLocalProcessing("cloud.session", cloudSessionSummary(*document));
    if (document->cloudText || document->cloudVoice || document->styleRefinementCloud) {
        co_await state_.refreshStyleProfiles(true);
        if (!weakState.lock()) {
            co_return;
        }
    }
    co_await refreshAccountOverview(true);
    if (!weakState.lock()) {
        co_return;
    }
    if (!quiet) {
        state_.showStatus("Cloud session refreshed.");
    }
    state_.isRefreshingCloudSession.set(false);
}

Task<void> AccountFlows::refreshStoredCloudSessionIfAvailable() {
    const auto& session = state_.cloudAuthSession.value();
    if (!session) {
        co_return;
    }
    const Timestamp now = state_.services.currentDate();
    const bool needed = !state_.cloudSession.value() ||
                        state_.cloudAuthState.value() == CloudAuthState::needsRefresh() ||
                        isCloudAuthSessionDueForRefresh(*session, now) ||
                        !isCloudAuthSessionUsable(*session, now);
    if (needed) {
        co_await refreshCloudSession(true);
    }
}

// ---- Sign-out --------------------------------------------------------------------------------

Task<void> AccountFlows::signOutCloudAuthSession() {
    if (isSigningOut_) {
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    isSigningOut_ = true;
    const std::optional<CloudAuthSession> session = state_.cloudAuthSession.value();
    const std::optional<CloudVoiceOwnerScope> ownerScope =
        state_.cloudVoiceQueue_->currentCloudVoiceOwnerScope();
    const std::uint64_t generation = session_.beginNewSignIn();
    state_.cloudVoiceQueue_->cancelPendingCloudVoiceOperations();

    // The stored session goes first: while it cannot be removed, the account's queued
    // dictations and the sign-in service stay as they are, so nothing is lost on a retry.
    const CloudSession::Stores stores = session_.stores();
    bool cleared = false;
    try {
        cleared = co_await runBlocking(state_.blockingExecutor(), [&] {
            MacCloudAuthSessionCoordinator::clear(*stores.store, std::nullopt,
                                                  stores.coordinationStore());
            return true;
        });
    } catch (...) {
        cleared = false;
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (!cleared) {
        state_.cloudAuthState.set(CloudAuthState::needsRefresh());
        state_.cloudAccountErrorMessage.set(std::string(kClearFailedMessage));
        isSigningOut_ = false;
        co_return;
    }
    // The queue is gone before the account is: a sign-in that follows finds nothing of it.
    bool purged = true;
    if (ownerScope) {
        const TaskHandle<bool> purge =
            state_.cloudVoiceQueue_->purgePendingCloudVoiceScope(*ownerScope);
        purged = co_await purge;
        if (!weakState.lock()) {
            co_return;
        }
    }

    state_.cloudVoiceQueue_->setActiveOwnerScope(std::nullopt);
    state_.cloudAuthSession.set(std::nullopt);
    state_.cloudAuthState.set(CloudAuthState::signingIn());
    state_.clerkVerificationCodeInput.set(std::string());
    state_.clerkConsentAccepted.set(false);
    state_.clerkEmailCodeSent.set(false);
    clearAccountBoundLocalState();

    if (state_.internals_->clerkSignInController) {
        auto signOut = state_.internals_->clerkSignInController->signOut(std::nullopt);
        co_await std::move(signOut);
        if (!weakState.lock()) {
            co_return;
        }
    }
    if (session_.authGeneration() == generation) {
        state_.cloudAuthState.set(CloudAuthState::signedOut());
    }
    if (!purged) {
        state_.cloudAccountErrorMessage.set(std::string(kSignedOutPurgeFailedMessage));
    }
    isSigningOut_ = false;

    const std::optional<std::string> baseURL = parsedAPIBaseURL(state_.apiBaseURLString.value());
    if (!session || session->isDev || !baseURL) {
        co_return;
    }
    const MurlaAPIClient client = state_.services.makeAPIClient(*baseURL);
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
    if (!weakState.lock()) {
        co_return;
    }
    if (response) {
        state_.recordLocalProcessing("cloud_auth.session.sign_out",
                                     response->revoked
                                         ? std::string("Cloud session revoked server-side.")
                                         : "Cloud session revoke best-effort failed: " +
                                               (response->revokeError ? response->revokeError->str()
                                                                      : std::string("unknown")) +
                                               ".");
    } else {
        state_.recordLocalProcessing(
            "cloud_auth.session.sign_out_error",
            "Sign-out call failed: " + describeFlowErrorMidSentence(failure) +
                ". Local state cleared anyway.");
    }
}

// ---- Account overview ------------------------------------------------------------------------

Task<void> AccountFlows::refreshAccountOverview(bool quiet) {
    const std::string baseURL = state_.apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        state_.accountManagementErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    state_.standardDefaults().set(kAPIBaseURLKey, baseURL);
    state_.isRefreshingAccountOverview.set(true);
    state_.accountManagementErrorMessage.set(std::string());
    const std::uint64_t generation = session_.authGeneration();
    std::vector<std::string> failures;
    bool anyStepSucceeded = false;

    const MurlaAPIClient client = state_.services.makeAPIClient(baseURL);
    std::optional<AccountUsageResponse> usage;
    std::exception_ptr usageFailure;
    try {
        auto request = session_.performAuthenticatedCloudRequest(
            [&client](std::string token) { return client.accountUsage(std::move(token)); });
        usage = co_await std::move(request);
    } catch (...) {
        usageFailure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    // Another account signed in or out meanwhile: nothing of this one is published.
    if (session_.authGeneration() != generation) {
        state_.isRefreshingAccountOverview.set(false);
        co_return;
    }
    state_.accountUsage.set(usage);
    if (usage) {
        anyStepSucceeded = true;
    } else {
        failures.push_back("Usage: " + describeFlowError(usageFailure));
    }

    if (state_.cloudAuthSession.value()) {
        std::exception_ptr settingsFailure;
        try {
            auto refresh = state_.accountSettingsSync_->refresh();
            co_await std::move(refresh);
        } catch (...) {
            settingsFailure = std::current_exception();
        }
        if (!weakState.lock()) {
            co_return;
        }
        if (session_.authGeneration() != generation) {
            state_.isRefreshingAccountOverview.set(false);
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
            joined += (joined.empty() ? "" : " ") + failure;
        }
        state_.accountManagementErrorMessage.set(joined);
        if (!quiet && anyStepSucceeded) {
            state_.showStatus("Account overview partially refreshed.");
        }
    } else if (!quiet) {
        state_.showStatus("Account overview refreshed.");
    }
    state_.isRefreshingAccountOverview.set(false);
}

// ---- The account-bound clean-up --------------------------------------------------------------

void AccountFlows::clearAccountBoundLocalState() {
    // Dropped, not cancelled: a refresh in flight finds the generation moved and stops.
    session_.dropRefresh();
    state_.accountSettingsSync_->activate(std::nullopt);
    state_.cloudSession.set(std::nullopt);
    state_.accountUsage.set(std::nullopt);
    state_.styleProfiles.set({});
    state_.activeStyleProfileRevision.set(std::nullopt);

    state_.devUnsafeUserID.set(std::string());
    state_.standardDefaults().remove(kDevUnsafeUserIDKey);

    const auto turnOff = [this](const SyncSwitchGroup& group) {
        turnOffSyncSwitches(group, state_.standardDefaults());
    };
    turnOff({.isLoadingSettings = state_.internals_->isLoadingCloudKitPrivateSyncSettings,
             .enabled = state_.cloudKitPrivateSyncEnabled,
             .lastRevision = &state_.cloudKitPrivateSyncLastRevision,
             .lastSyncedAt = state_.cloudKitPrivateSyncLastSyncedAt,
             .statusMessage = state_.cloudKitPrivateSyncStatusMessage,
             .errorMessage = state_.cloudKitPrivateSyncErrorMessage,
             .isSyncing = state_.isCloudKitPrivateSyncing,
             .keys = kCloudKitSyncKeys});
    turnOff({.isLoadingSettings = state_.internals_->isLoadingMurlaServerSyncSettings,
             .enabled = state_.murlaServerSyncEnabled,
             .lastRevision = &state_.murlaServerSyncLastRevision,
             .lastSyncedAt = state_.murlaServerSyncLastSyncedAt,
             .statusMessage = state_.murlaServerSyncStatusMessage,
             .errorMessage = state_.murlaServerSyncErrorMessage,
             .isSyncing = state_.isMurlaServerSyncing,
             .keys = kServerSyncKeys});
    turnOff({.isLoadingSettings = state_.internals_->isLoadingCloudVoiceHistorySettings,
             .enabled = state_.cloudVoiceHistoryEnabled,
             .lastRevision = nullptr,
             .lastSyncedAt = state_.cloudVoiceHistoryLastSyncedAt,
             .statusMessage = state_.cloudVoiceHistoryStatusMessage,
             .errorMessage = state_.cloudVoiceHistoryErrorMessage,
             .isSyncing = state_.isCloudVoiceHistorySyncing,
             .keys = kCloudVoiceHistoryKeys});

    state_.recordLocalProcessing("cloud_auth.local_account_state_cleared",
                                 "cleared=account_sync_switches,cloud_session_summaries "
                                 "local_content=kept_on_device");
}

// ---- Sign-in consent -------------------------------------------------------------------------

// A consent ticked under one set of legal documents does not count for another.
void AccountFlows::observeLegalDocumentsForConsent() {
    legalDocumentsObserver_ =
        state_.authConfig.observe([this](const std::optional<AuthConfigResponse>& now,
                                         const std::optional<AuthConfigResponse>& before) {
            const auto documentsOf = [](const std::optional<AuthConfigResponse>& config) {
                return config ? config->legalDocuments : std::nullopt;
            };
            if (!legalConsentCarriesOver(documentsOf(before), documentsOf(now)) &&
                state_.clerkConsentAccepted.value()) {
                state_.clerkConsentAccepted.set(false);
            }
        });
}

// ---- The account dictation setting's requests ------------------------------------------------

Task<AccountSettingsRecord> AccountFlows::fetchAccountSettingsRecord() {
    const std::string baseURL = state_.apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = state_.services.makeAPIClient(baseURL);
    auto request = session_.performAuthenticatedCloudRequest(
        [&client](std::string token) { return client.accountSettings(std::move(token)); });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

Task<AccountSettingsRecord>
AccountFlows::putAccountDictationSettings(DictationPostProcessingMode mode,
                                          std::int64_t expectedRevision) {
    const std::string baseURL = state_.apiBaseURLString.value();
    if (baseURL.empty() || !parseUriReference(baseURL)) {
        throw MurlaAppError::invalidAPIURL();
    }
    const MurlaAPIClient client = state_.services.makeAPIClient(baseURL);
    const AccountSettingsPutRequest body{.expectedRevision = expectedRevision,
                                         .dictation = {.postProcessingMode = mode}};
    auto request = session_.performAuthenticatedCloudRequest([&client, &body](std::string token) {
        return client.putAccountSettings(body, std::move(token));
    });
    const AccountSettingsResponse response = co_await std::move(request);
    co_return response.settings;
}

} // namespace murla
