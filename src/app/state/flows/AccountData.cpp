// The account-data actions of the settings window: saving the account's data to a file the user
// chose, and deleting the account with the local sign-out that follows. Neither throws to its
// caller: each reports through the account-data status and error lines, the status line and the
// activity log.

#include "app/state/flows/AccountFlows.hpp"

#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/account/MurlaAppError.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/FileSystem.hpp"
#include "base/Strings.hpp"
#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "core/account/AccountDeleteResponse.hpp"
#include "core/api/AccountExportResponse.hpp"

#include <cctype>

namespace murla {

namespace {

using state_flow::kInvalidAPIURLMessage;
constexpr std::string_view kNotALocalFileMessage = "Choose a local file for the account export.";
constexpr std::string_view kPreparingExportMessage = "Preparing your account data export\u2026";
constexpr std::string_view kExportSavedMessage = "Account data saved to the file you selected.";
constexpr std::string_view kRequestingDeletionMessage =
    "Requesting permanent account deletion\u2026";
constexpr std::string_view kDeletionRefusedMessage =
    "The server did not accept account deletion. Try again.";
constexpr std::string_view kSignedOutMeanwhileSuffix =
    " The sign-in on this computer changed while the request was running; no additional local "
    "session was cleared.";
constexpr std::string_view kNewerSignInSuffix =
    " A newer sign-in is active on this computer and was left untouched.";
constexpr std::string_view kStoredSessionKeptSignInServiceClearedMessage =
    "Deletion was accepted and Clerk was signed out, but Murla could not clear its saved session "
    "on this computer. Try Sign out again, then restart Murla if it remains.";
constexpr std::string_view kStoredSessionKeptMessage =
    "Deletion was accepted, but Murla could not confirm that its saved sessions and pending "
    "dictation files were cleared on this computer. Try Sign out again, then restart Murla; "
    "server-side cleanup will continue automatically.";
constexpr std::string_view kPendingFilesKeptMessage =
    "The Murla account was deleted, but some pending dictation files could not be removed from "
    "this computer. Restart Murla, then try Sign out again.";
constexpr std::string_view kSignInServiceUnconfirmedMessage =
    "The Murla account was deleted, but this computer could not confirm that its saved Clerk "
    "session was cleared. Try Sign out again, then restart Murla; server-side cleanup will "
    "continue automatically.";
constexpr std::string_view kNothingConfirmedMessage =
    "The Murla account was deleted, but this computer could not confirm that its saved Clerk "
    "session and pending dictation files were cleared. Restart Murla, then try Sign out again.";

std::string describeDataRightsError(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return "The operation was cancelled.";
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "Unknown error.";
    }
}

bool parsesAsAPIBaseURL(const std::string& text) {
    return !text.empty() && parseUriReference(text).has_value();
}

// The local path a "file:" URL names: no host other than "localhost", an absolute path,
// percent escapes decoded. None for any other URL, a malformed escape or a NUL byte.
std::optional<std::filesystem::path> localFilePath(std::string_view url) {
    const auto reference = parseUriReference(url);
    if (!reference || !reference->scheme) {
        return std::nullopt;
    }
    std::string scheme = *reference->scheme;
    for (char& c : scheme) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    if (scheme != "file") {
        return std::nullopt;
    }
    if (reference->authority) {
        std::string host = reference->authority->host;
        for (char& c : host) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (!host.empty() && host != "localhost") {
            return std::nullopt;
        }
    }
    const std::string& encoded = reference->path;
    if (encoded.empty() || encoded.front() != '/') {
        return std::nullopt;
    }
    std::string decoded;
    decoded.reserve(encoded.size());
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            decoded.push_back(encoded[i]);
            continue;
        }
        if (i + 2 >= encoded.size()) {
            return std::nullopt;
        }
        const int high = hexDigitValue(encoded[i + 1]);
        const int low = hexDigitValue(encoded[i + 2]);
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    if (decoded.back() == '/') {
        return std::nullopt;
    }
    return std::filesystem::path(decoded);
}

// The delete request, sent only while the sign-in is still the one the user confirmed for. A
// retry after an authentication challenge checks again.
Task<AccountDeleteResponse> deleteIfSignInUnchanged(std::weak_ptr<MurlaAppState> weakState,
                                                    AccountMark confirmedFor, MurlaAPIClient client,
                                                    std::string bearer) {
    auto self = weakState.lock();
    if (!self || self->accountMark() != confirmedFor) {
        throw CancellationError();
    }
    self.reset();
    co_return co_await client.deleteAccount(std::move(bearer));
}

} // namespace

// ---- Export ----------------------------------------------------------------------------------

Task<void> AccountFlows::exportAccountData(std::string fileURL) {
    const std::optional<std::filesystem::path> destination = localFilePath(fileURL);
    if (!destination) {
        state_.accountDataRightsStatusMessage.set(std::string());
        state_.accountDataRightsErrorMessage.set(std::string(kNotALocalFileMessage));
        co_return;
    }
    const std::string baseURL = state_.apiBaseURLString.value();
    if (!parsesAsAPIBaseURL(baseURL)) {
        state_.accountDataRightsStatusMessage.set(std::string());
        state_.accountDataRightsErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    state_.isExportingAccountData.set(true);
    state_.accountDataRightsStatusMessage.set(std::string(kPreparingExportMessage));
    state_.accountDataRightsErrorMessage.set(std::string());

    const MurlaAPIClient client = state_.services.makeAPIClient(baseURL);
    std::exception_ptr failure;
    try {
        auto request = session_.performAuthenticatedCloudRequest(
            [&client](std::string token) { return client.exportAccount(std::move(token)); });
        const AccountExportResponse document = co_await std::move(request);
        if (!weakState.lock()) {
            co_return;
        }
        // The file goes down off the main thread; an existing file stays until the new one is
        // complete.
        auto write = [path = *destination, &document] {
            writeAccountExportFile(RealFileSystem::shared(), path, document);
        };
        co_await runBlocking(state_.blockingExecutor(), write);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (failure) {
        state_.accountDataRightsStatusMessage.set(std::string());
        state_.accountDataRightsErrorMessage.set(describeDataRightsError(failure));
    } else {
        state_.accountDataRightsStatusMessage.set(std::string(kExportSavedMessage));
        state_.recordLocalProcessing("account.export.saved",
                                     "Saved a user-requested account data export.");
        state_.showStatus("Account data exported.");
    }
    state_.isExportingAccountData.set(false);
}

// ---- Deletion --------------------------------------------------------------------------------

Task<void> AccountFlows::deleteCloudAccount() {
    const std::string baseURL = state_.apiBaseURLString.value();
    if (!parsesAsAPIBaseURL(baseURL)) {
        state_.accountDataRightsStatusMessage.set(std::string());
        state_.accountDataRightsErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    // What the user confirmed the deletion for.
    const AccountMark confirmedFor = state_.accountMark();
    const std::uint64_t generation = confirmedFor.authGeneration;
    const std::optional<CloudAuthSession> session = state_.cloudAuthSession.value();
    const std::optional<AccountSettingsOwnerScope> ownerScope =
        session ? accountSettingsOwnerScope(*session) : std::nullopt;
    const bool whenNeeded = session && !session->isDev;

    state_.isDeletingAccount.set(true);
    state_.accountDataRightsStatusMessage.set(std::string(kRequestingDeletionMessage));
    state_.accountDataRightsErrorMessage.set(std::string());

    const MurlaAPIClient client = state_.services.makeAPIClient(baseURL);
    std::optional<AccountDeleteResponse> response;
    std::exception_ptr failure;
    try {
        auto request = session_.performAuthenticatedCloudRequest(
            [weakState, confirmedFor, &client](std::string token) {
                return deleteIfSignInUnchanged(weakState, confirmedFor, client, std::move(token));
            });
        response = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (!response || !response->ok) {
        state_.accountDataRightsStatusMessage.set(std::string());
        state_.accountDataRightsErrorMessage.set(failure ? describeDataRightsError(failure)
                                                         : std::string(kDeletionRefusedMessage));
        state_.isDeletingAccount.set(false);
        co_return;
    }

    if (ownerScope) {
        state_.internals_->accountSettingsCache.clear(*ownerScope);
    }
    const std::string serverStatus(accountDeletionServerStatusMessage(*response));
    // Someone signed in or out while the request ran: that sign-in is not the deleted account's.
    if (session_.authGeneration() != generation) {
        state_.accountDataRightsStatusMessage.set(serverStatus +
                                                  std::string(state_.cloudAuthSession.value()
                                                                  ? kNewerSignInSuffix
                                                                  : kSignedOutMeanwhileSuffix));
        state_.recordLocalProcessing(
            "account.delete.accepted_session_changed",
            "Account deletion accepted; a newer local auth generation was preserved.");
        state_.isDeletingAccount.set(false);
        co_return;
    }

    auto signOut = signOutDeletedAccount(*response, whenNeeded, client);
    co_await std::move(signOut);
}

Task<void> AccountFlows::signOutDeletedAccount(AccountDeleteResponse response, bool whenNeeded,
                                               MurlaAPIClient client) {
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    const std::string serverStatus(accountDeletionServerStatusMessage(response));
    session_.beginNewSignIn();
    state_.cloudVoiceQueue_->cancelPendingCloudVoiceOperations();
    const std::optional<CloudVoiceOwnerScope> voiceScope =
        state_.cloudVoiceQueue_->currentCloudVoiceOwnerScope();
    bool purged = true;
    if (voiceScope) {
        const TaskHandle<bool> purge =
            state_.cloudVoiceQueue_->purgePendingCloudVoiceScope(*voiceScope);
        purged = co_await purge;
        if (!weakState.lock()) {
            co_return;
        }
    }

    const CloudSession::Stores stores = session_.stores();
    bool cleared = false;
    try {
        auto clear = [stores] {
            MacCloudAuthSessionCoordinator::clear(*stores.store, std::nullopt,
                                                  stores.coordinationStore());
            return true;
        };
        cleared = co_await runBlocking(state_.blockingExecutor(), clear);
    } catch (...) {
        cleared = false;
    }
    if (!weakState.lock()) {
        co_return;
    }
    if (!cleared) {
        state_.cloudAuthState.set(CloudAuthState::needsRefresh());
        state_.accountDataRightsStatusMessage.set(serverStatus);
        auto signOut = clearClerkSessionAfterAcceptedDeletion(whenNeeded, client);
        const bool signedOutOfService = co_await std::move(signOut);
        if (!weakState.lock()) {
            co_return;
        }
        state_.accountDataRightsErrorMessage.set(
            std::string(signedOutOfService && purged ? kStoredSessionKeptSignInServiceClearedMessage
                                                     : kStoredSessionKeptMessage));
        state_.isDeletingAccount.set(false);
        co_return;
    }

    state_.cloudVoiceQueue_->setActiveOwnerScope(std::nullopt);
    state_.cloudAuthSession.set(std::nullopt);
    state_.cloudAuthState.set(CloudAuthState::signingIn());
    state_.clerkEmailInput.set(std::string());
    state_.clerkVerificationCodeInput.set(std::string());
    state_.clerkConsentAccepted.set(false);
    state_.clerkEmailCodeSent.set(false);
    clearAccountBoundLocalState();

    auto signOut = clearClerkSessionAfterAcceptedDeletion(whenNeeded, client);
    const bool signedOutOfService = co_await std::move(signOut);
    if (!weakState.lock()) {
        co_return;
    }
    reportDeletedAccountSignedOut(response, signedOutOfService, purged);
}

void AccountFlows::reportDeletedAccountSignedOut(const AccountDeleteResponse& response,
                                                 bool signedOutOfService, bool purged) {
    state_.cloudAuthState.set(CloudAuthState::signedOut());
    state_.accountDataRightsStatusMessage.set(
        std::string(accountDeletionCompletionMessage(response)));
    if (signedOutOfService) {
        state_.accountDataRightsErrorMessage.set(purged ? std::string()
                                                        : std::string(kPendingFilesKeptMessage));
    } else {
        state_.accountDataRightsErrorMessage.set(
            std::string(purged ? kSignInServiceUnconfirmedMessage : kNothingConfirmedMessage));
    }
    if (response.cleanupIsPending()) {
        state_.recordLocalProcessing("account.delete.pending_cleanup",
                                     "Account deletion accepted; server cleanup remains pending.");
        state_.showStatus("Account deleted; cleanup pending.");
    } else {
        state_.recordLocalProcessing("account.delete.completed", "Account deletion completed.");
        state_.showStatus("Account deleted.");
    }
    state_.isDeletingAccount.set(false);
}

Task<bool> AccountFlows::clearClerkSessionAfterAcceptedDeletion(bool whenNeeded,
                                                                MurlaAPIClient client) {
    if (!whenNeeded) {
        if (state_.internals_->clerkSignInController) {
            state_.internals_->clerkSignInController->discardPendingAttempt();
        }
        co_return true;
    }
    // Without a sign-in service nothing on this computer holds its session.
    if (!state_.internals_->clerkSignInController) {
        co_return true;
    }
    std::weak_ptr<MurlaAppState> weakState = state_.weak_from_this();
    std::optional<AuthConfigResponse> config = state_.authConfig.value();
    if (!config) {
        try {
            auto fetch = client.authConfig();
            AuthConfigResponse fetched = co_await std::move(fetch);
            if (!weakState.lock()) {
                co_return false;
            }
            state_.authConfig.set(fetched);
            config = std::move(fetched);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Signed out with the controller's own configuration, if it has one.
        }
    }
    if (!weakState.lock()) {
        co_return false;
    }
    auto signOut = state_.internals_->clerkSignInController->signOut(std::move(config));
    co_return co_await std::move(signOut);
}

} // namespace murla
