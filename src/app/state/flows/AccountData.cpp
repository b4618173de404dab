// The account-data actions of the settings window: saving the account's data to a file the user
// chose, and deleting the account with the local sign-out that follows. Neither throws to its
// caller: each reports through the account-data status and error lines, the status line and the
// activity log.

#include "app/state/flows/AccountFlows.hpp"

#include "app/account/ClerkEmailCodeSignInController.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "app/account/MurlaAppError.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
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
// This text and the next begin with a space because they are appended to the server's status
// sentence.
constexpr std::string_view kSignedOutMeanwhileSuffix =
    " The sign-in on this computer changed while the request was running; no additional local "
    "session was cleared.";
constexpr std::string_view kNewerSignInSuffix =
    " A newer sign-in is active on this computer and was left untouched.";
// Used when the stored session could not be cleared, but the pending files and the sign-in
// service's session were. If either of those failed as well, the broader text that follows is
// used.
constexpr std::string_view kStoredSessionKeptSignInServiceClearedMessage =
    "Deletion was accepted and Clerk was signed out, but Murla could not clear its saved session "
    "on this computer. Try Sign out again, then restart Murla if it remains.";
constexpr std::string_view kStoredSessionKeptMessage =
    "Deletion was accepted, but Murla could not confirm that its saved sessions and pending "
    "dictation files were cleared on this computer. Try Sign out again, then restart Murla; "
    "server-side cleanup will continue automatically.";
// The last three texts are for a stored session that was cleared. They tell apart a failed purge,
// an unconfirmed sign-out from the service, and both together.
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

// Rethrows the stored exception to learn its type, so the pointer must not be null; callers pass
// it only after a failure was caught.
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

// Checks the syntax only and contacts nothing. The empty text needs its own test because an empty
// string is a valid URI reference.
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
        // tolower is undefined for negative values, which a plain char can hold, hence the cast to
        // unsigned char. Schemes and hosts are compared without regard to case.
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
        // Both digits must lie inside the text. In "/a%2" the sign is at index 2 and the size is
        // 4, so 2 + 2 >= 4 refuses it before anything past the end is read.
        if (i + 2 >= encoded.size()) {
            return std::nullopt;
        }
        const int high = hexDigitValue(encoded[i + 1]);
        const int low = hexDigitValue(encoded[i + 2]);
        // A negative value marks a character that is no hex digit. Two zeros are the escape "%00",
        // whose NUL would end the path early in system calls.
        if (high < 0 || low < 0 || (high == 0 && low == 0)) {
            return std::nullopt;
        }
        // "%20" gives 2 * 16 + 0 = 32, a space. Escapes above 127 become single bytes of a longer
        // UTF-8 character, so they are copied without interpretation.
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
    }
    // The path begins with '/', so decoded is not empty here and back() is valid. A trailing slash
    // names a directory, not a file to write; "/" itself is refused too.
    if (decoded.back() == '/') {
        return std::nullopt;
    }
    return std::filesystem::path(decoded);
}

} // namespace

// Last check before the irreversible request. It runs when the token is already at hand, because
// the account may have changed while the token was being obtained. The arguments are taken by
// value, so the coroutine owns them for as long as the request runs.
Task<AccountDeleteResponse> AccountFlows::deleteIfSignInUnchanged(FlowGuard<AccountFlows> guard,
                                                                  AccountMark confirmedFor,
                                                                  MurlaAPIClient client,
                                                                  std::string bearer) {
    auto self = guard.alive();
    if (!self || self->ports_.accountMark() != confirmedFor) {
        throw CancellationError();
    }
    // The strong reference is dropped before the wait, so a slow request does not keep the flows
    // alive.
    self.reset();
    co_return co_await client.deleteAccount(std::move(bearer));
}

// ---- Export ----------------------------------------------------------------------------------

Task<void> AccountFlows::exportAccountData(std::string fileURL) {
    const std::optional<std::filesystem::path> destination = localFilePath(fileURL);
    if (!destination) {
        // The status and error lines are set together throughout, so a text from an earlier action
        // does not stay beside the new one.
        ports_.dataRightsStatusMessage.set(std::string());
        ports_.dataRightsErrorMessage.set(std::string(kNotALocalFileMessage));
        co_return;
    }
    const std::string baseURL = ports_.apiBaseURL.value();
    if (!parsesAsAPIBaseURL(baseURL)) {
        ports_.dataRightsStatusMessage.set(std::string());
        ports_.dataRightsErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    // The flows can be destroyed during any co_await below. The guard lives in the coroutine's own
    // frame, so it can be asked before a member is touched again.
    const FlowGuard<AccountFlows> guard(*this);
    // Set only after both refusals above, which therefore have no flag to take back.
    ports_.isExportingData.set(true);
    ports_.dataRightsStatusMessage.set(std::string(kPreparingExportMessage));
    ports_.dataRightsErrorMessage.set(std::string());

    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    std::exception_ptr failure;
    try {
        // authenticated supplies the bearer token to the lambda. The lambda borrows client, which
        // stays in this frame until the request has ended.
        auto request = authenticated<AccountExportResponse>(
            [&client](std::string token) { return client.exportAccount(std::move(token)); });
        const AccountExportResponse document = co_await std::move(request);
        if (!guard.alive()) {
            co_return;
        }
        // The file goes down off the main thread; an existing file stays until the new one is
        // complete.
        auto write = [path = *destination, &document] {
            writeAccountExportFile(RealFileSystem::shared(), path, document);
        };
        // The closure refers to document, so document must outlive this wait; both are locals of
        // the try block.
        co_await runBlocking(ports_.context.blocking, write);
    } catch (...) {
        failure = std::current_exception();
    }
    // Repeated outside the try block because an exception skips the check made after the request.
    if (!guard.alive()) {
        co_return;
    }
    // A failed request and a failed file write both end here, so the success text appears only
    // once the file has been written.
    if (failure) {
        ports_.dataRightsStatusMessage.set(std::string());
        ports_.dataRightsErrorMessage.set(describeDataRightsError(failure));
    } else {
        ports_.dataRightsStatusMessage.set(std::string(kExportSavedMessage));
        ports_.context.recordLocalProcessing("account.export.saved",
                                             "Saved a user-requested account data export.");
        ports_.context.showStatus("Account data exported.");
    }
    ports_.isExportingData.set(false);
}

// ---- Deletion --------------------------------------------------------------------------------

Task<void> AccountFlows::deleteCloudAccount() {
    const std::string baseURL = ports_.apiBaseURL.value();
    if (!parsesAsAPIBaseURL(baseURL)) {
        ports_.dataRightsStatusMessage.set(std::string());
        ports_.dataRightsErrorMessage.set(std::string(kInvalidAPIURLMessage));
        co_return;
    }
    const FlowGuard<AccountFlows> guard(*this);
    // What the user confirmed the deletion for.
    const AccountMark confirmedFor = ports_.accountMark();
    // Kept apart from the mark: the mark is checked before the request goes out, the generation
    // after the answer has come back.
    const std::uint64_t generation = confirmedFor.authGeneration;
    const std::optional<CloudAuthSession> session = ports_.authSession.value();
    // Worked out now, while the session is the one being deleted. After the request the current
    // session may be another account's.
    const std::optional<AccountSettingsOwnerScope> ownerScope =
        session ? accountSettingsOwnerScope(*session) : std::nullopt;
    // True only for a real session. Without a session, or with a development one, the later step
    // has no session to end at the sign-in service.
    const bool whenNeeded = session && !session->isDev;

    ports_.isDeletingAccount.set(true);
    ports_.dataRightsStatusMessage.set(std::string(kRequestingDeletionMessage));
    ports_.dataRightsErrorMessage.set(std::string());

    const MurlaAPIClient client = ports_.context.makeAPIClient(baseURL);
    std::optional<AccountDeleteResponse> response;
    std::exception_ptr failure;
    try {
        // The mark is compared inside the lambda, so the comparison is made again for every token
        // the request is tried with. The guard and the mark are copied into the closure rather
        // than reached through this.
        auto request =
            authenticated<AccountDeleteResponse>([guard, confirmedFor, &client](std::string token) {
                return deleteIfSignInUnchanged(guard, confirmedFor, client, std::move(token));
            });
        response = co_await std::move(request);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!guard.alive()) {
        co_return;
    }
    // There are two ways to fail: an exception leaves response empty and failure set, and an
    // answer without ok leaves failure null. The latter gets the refusal text. Local sign-in data
    // is untouched in both.
    if (!response || !response->ok) {
        ports_.dataRightsStatusMessage.set(std::string());
        ports_.dataRightsErrorMessage.set(failure ? describeDataRightsError(failure)
                                                  : std::string(kDeletionRefusedMessage));
        ports_.isDeletingAccount.set(false);
        co_return;
    }

    // The server has accepted the deletion from here on. The captured owner's cached settings go
    // even if someone else has signed in since.
    if (ownerScope) {
        ports_.accountSettingsCache.clear(*ownerScope);
    }
    const std::string serverStatus(accountDeletionServerStatusMessage(*response));
    // Someone signed in or out while the request ran: that sign-in is not the deleted account's.
    if (ports_.authGeneration != generation) {
        // A session present now belongs to a newer sign-in; without one, the user signed out
        // meanwhile. Either way the local clean-up below is skipped, since it would act on the
        // current sign-in.
        ports_.dataRightsStatusMessage.set(
            serverStatus + std::string(ports_.authSession.value() ? kNewerSignInSuffix
                                                                  : kSignedOutMeanwhileSuffix));
        ports_.context.recordLocalProcessing(
            "account.delete.accepted_session_changed",
            "Account deletion accepted; a newer local auth generation was preserved.");
        ports_.isDeletingAccount.set(false);
        co_return;
    }

    // isDeletingAccount stays set; signOutDeletedAccount clears it when it reports its result.
    auto signOut = signOutDeletedAccount(*response, whenNeeded, client);
    co_await std::move(signOut);
}

// Local half of the deletion. It stops current work, purges queued dictations, clears the stored
// session and then the published state, and last signs out of the sign-in service. A failed step
// does not undo the deletion; it only changes the message shown at the end.
Task<void> AccountFlows::signOutDeletedAccount(AccountDeleteResponse response, bool whenNeeded,
                                               MurlaAPIClient client) {
    const FlowGuard<AccountFlows> guard(*this);
    const std::string serverStatus(accountDeletionServerStatusMessage(response));
    // Starts a new generation, so requests still running for the deleted account find theirs
    // outdated and do not publish.
    ports_.beginNewSignIn();
    ports_.cloudVoice.cancelPendingCloudVoiceOperations();
    // Read while the account's scope is still active; it is set to none further down.
    const std::optional<CloudVoiceOwnerScope> voiceScope =
        ports_.cloudVoice.currentCloudVoiceOwnerScope();
    // No scope means nothing was queued, which counts as purged.
    bool purged = true;
    if (voiceScope) {
        const TaskHandle<bool> purge = ports_.cloudVoice.purgePendingCloudVoiceScope(*voiceScope);
        purged = co_await purge;
        if (!guard.alive()) {
            co_return;
        }
    }

    // A copy, captured by value below, so the blocking work does not reach into the flows from
    // another thread.
    const CloudSession::Stores stores = ports_.sessionStores;
    bool cleared = false;
    try {
        auto clear = [stores] {
            MacCloudAuthSessionCoordinator::clear(*stores.store, std::nullopt,
                                                  stores.coordinationStore());
            // clear reports trouble by throwing; the value only gives the blocking call something
            // to return.
            return true;
        };
        cleared = co_await runBlocking(ports_.context.blocking, clear);
    } catch (...) {
        cleared = false;
    }
    if (!guard.alive()) {
        co_return;
    }
    // The session is still stored, so the published one stays too and is marked as needing a
    // refresh. That leaves the user something to sign out of again. The service's own session is
    // ended all the same.
    if (!cleared) {
        ports_.authState.set(CloudAuthState::needsRefresh());
        ports_.dataRightsStatusMessage.set(serverStatus);
        auto signOut = clearClerkSessionAfterAcceptedDeletion(whenNeeded, client);
        const bool signedOutOfService = co_await std::move(signOut);
        if (!guard.alive()) {
            co_return;
        }
        // The narrower text claims that only the saved session is left, so it needs both other
        // steps to have succeeded.
        ports_.dataRightsErrorMessage.set(
            std::string(signedOutOfService && purged ? kStoredSessionKeptSignInServiceClearedMessage
                                                     : kStoredSessionKeptMessage));
        ports_.isDeletingAccount.set(false);
        co_return;
    }

    ports_.cloudVoice.setActiveOwnerScope(std::nullopt);
    ports_.authSession.set(std::nullopt);
    // Serves as the busy state: sending or verifying an e-mail code returns at once while it is
    // set, so no sign-in starts until the service's sign-out has ended.
    ports_.authState.set(CloudAuthState::signingIn());
    ports_.emailInput.set(std::string());
    ports_.verificationCodeInput.set(std::string());
    ports_.consentAccepted.set(false);
    ports_.emailCodeSent.set(false);
    clearAccountBoundLocalState();

    auto signOut = clearClerkSessionAfterAcceptedDeletion(whenNeeded, client);
    const bool signedOutOfService = co_await std::move(signOut);
    if (!guard.alive()) {
        co_return;
    }
    reportDeletedAccountSignedOut(response, signedOutOfService, purged);
}

// Final report once the stored session is gone. The two flags give four cases: no error, files
// kept, service unconfirmed, or both. Server clean-up that is still pending changes the log entry
// and the status line, not the error.
void AccountFlows::reportDeletedAccountSignedOut(const AccountDeleteResponse& response,
                                                 bool signedOutOfService, bool purged) {
    ports_.authState.set(CloudAuthState::signedOut());
    ports_.dataRightsStatusMessage.set(std::string(accountDeletionCompletionMessage(response)));
    if (signedOutOfService) {
        ports_.dataRightsErrorMessage.set(purged ? std::string()
                                                 : std::string(kPendingFilesKeptMessage));
    } else {
        ports_.dataRightsErrorMessage.set(
            std::string(purged ? kSignInServiceUnconfirmedMessage : kNothingConfirmedMessage));
    }
    if (response.cleanupIsPending()) {
        ports_.context.recordLocalProcessing(
            "account.delete.pending_cleanup",
            "Account deletion accepted; server cleanup remains pending.");
        ports_.context.showStatus("Account deleted; cleanup pending.");
    } else {
        ports_.context.recordLocalProcessing("account.delete.completed",
                                             "Account deletion completed.");
        ports_.context.showStatus("Account deleted.");
    }
    ports_.isDeletingAccount.set(false);
}

// Returns true when no service session is left to end or the controller confirms the sign-out, and
// false when it could not confirm or the flows are gone. Failures other than cancellation while
// fetching the configuration are not passed on.
Task<bool> AccountFlows::clearClerkSessionAfterAcceptedDeletion(bool whenNeeded,
                                                                MurlaAPIClient client) {
    if (!whenNeeded) {
        // No real session was held, but a code may have been requested and not yet entered; that
        // attempt is dropped.
        if (ports_.signInController) {
            ports_.signInController->discardPendingAttempt();
        }
        co_return true;
    }
    // Without a sign-in service nothing on this computer holds its session.
    if (!ports_.signInController) {
        co_return true;
    }
    const FlowGuard<AccountFlows> guard(*this);
    std::optional<AuthConfigResponse> config = ports_.authConfig.value();
    // The published configuration is used if there is one. A fetched one is published as well, so
    // a later sign-in need not load it again.
    if (!config) {
        try {
            auto fetch = client.authConfig();
            AuthConfigResponse fetched = co_await std::move(fetch);
            if (!guard.alive()) {
                co_return false;
            }
            ports_.authConfig.set(fetched);
            config = std::move(fetched);
        } catch (const CancellationError&) {
            throw;
        } catch (...) {
            // Signed out with the controller's own configuration, if it has one.
        }
    }
    // Needed for the path through the catch block, which arrives here without a check after its
    // wait.
    if (!guard.alive()) {
        co_return false;
    }
    auto signOut = ports_.signInController->signOut(std::move(config));
    co_return co_await std::move(signOut);
}

} // namespace murla
