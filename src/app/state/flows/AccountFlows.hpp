#pragma once

// What the sign-in card, the account section and the account-data sheet start: the e-mail-code
// sign-in with the exchange for the product's session and its installation for every running
// copy, the cloud session document refresh, sign-out, the account overview, the account's data
// export and deletion, the consent that follows the legal documents, the account-bound clean-up,
// and the two requests of the account dictation setting. None throws to its caller: each reports
// through the account messages, cloudAuthState, the status line and the activity log.
//
// The state object owns one and forwards the operations the interface calls. The flows publish
// most of the account's properties and reach the cloud dictation queue, the style profiles and
// the status line, so the object holds the state object by reference, and the session object
// that owns the sign-in generation and the stores; it is made and destroyed with them, and its
// tasks reach them only through the state object's weak pointer.

#include "base/Published.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/AccountSettingsRecords.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/wire/AuthConfigResponse.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct AccountDeleteResponse;
class CloudSession;
class MurlaAPIClient;
class MurlaAppState;

// "short (build)", or whichever of the two is known.
std::optional<std::string> currentAppVersionString(std::string_view shortVersion,
                                                   std::string_view build);
// This build's.
std::optional<std::string> currentAppVersionString();

class AccountFlows final {
public:
    AccountFlows(MurlaAppState& state, CloudSession& session);
    AccountFlows(const AccountFlows&) = delete;
    AccountFlows& operator=(const AccountFlows&) = delete;

    // ---- Sign-in --------------------------------------------------------------------------------

    // Fetches the sign-in configuration into authConfig; a failure is shown, the old one kept.
    Task<void> refreshAuthConfig();
    // Has the sign-in service e-mail a code to clerkEmailInput (address step of the card).
    // Nothing while a sign-in step runs.
    Task<void> sendClerkEmailCode();
    // Verifies the typed code, exchanges the service's session for the product's, installs it
    // for every running copy and fetches the cloud session document (code step of the card).
    // When the session cannot be stored nothing is signed in: error state, card on its code step.
    Task<void> verifyClerkEmailCode();
    // Installs `session` for this and every running copy and publishes it; false (with "Could
    // not save auth session: …") when it could not be stored.
    Task<bool> applyCloudAuthSession(CloudAuthSession session);
    // Back to the address step; the typed address stays.
    void cancelClerkEmailCodeEntry();
    // Whenever authConfig is assigned legal documents of another identity, the consent ticked
    // for the previous ones is dropped.
    void observeLegalDocumentsForConsent();

    // ---- The cloud session document, sign-out and the overview ----------------------------------

    // Fetches the cloud session document and chains the style-profile and overview refreshes.
    // `quiet`: no message on failure, no status on success. Only the refresh that follows an
    // interactive sign-in (`mayActivateCloudMode`) switches the processing mode to the cloud,
    // and it waits for a running refresh to end instead of being dropped.
    Task<void> refreshCloudSession(bool quiet, bool mayActivateCloudMode = false);
    // At launch and when the popover opens: a quiet refresh when the document is missing or the
    // session needs one.
    Task<void> refreshStoredCloudSessionIfAvailable();
    // Signs out locally (stored session first, then the account's queued dictations and
    // account-bound state, then the sign-in service) and asks the API to revoke, best effort.
    Task<void> signOutCloudAuthSession();
    // Usage and (signed in) the account's dictation setting; failures joined in
    // accountManagementErrorMessage; `quiet`: no status line.
    Task<void> refreshAccountOverview(bool quiet);
    // Forgets what the application keeps on behalf of a signed-in account (cloud documents, the
    // development id, the sync switches and their keys); local content stays.
    void clearAccountBoundLocalState();

    // ---- Account data ---------------------------------------------------------------------------

    // Saves the account's data, as the server sent it, to the local file the "file:" URL names,
    // readable by the user only; any other URL gets "Choose a local file for the account
    // export." and sends nothing. isExportingAccountData is raised while it runs.
    Task<void> exportAccountData(std::string fileURL);
    // Deletes the account at the server once the user confirmed it, then signs this computer out
    // with the clean-up of a sign-out and signs the sign-in service out. Nothing is sent when the
    // sign-in changed before the request; a sign-in that changed while it ran is left in place.
    Task<void> deleteCloudAccount();

    // ---- The account dictation setting's requests -----------------------------------------------

    // The account's record through the authenticated request path; MurlaAppError::invalidAPIURL
    // for a base URL that does not parse.
    Task<AccountSettingsRecord> fetchAccountSettingsRecord();
    Task<AccountSettingsRecord> putAccountDictationSettings(DictationPostProcessingMode mode,
                                                            std::int64_t expectedRevision);

private:
    // The sign-in configuration, fetched when missing, when it allows a sign-in now; otherwise
    // the reason is in cloudAccountErrorMessage.
    Task<std::optional<AuthConfigResponse>> signInReadyAuthConfig();
    static Task<void> runCloudSessionRefresh(std::weak_ptr<MurlaAppState> weakState,
                                             std::string baseURL, bool quiet,
                                             bool mayActivateCloudMode);
    Task<void> performCloudSessionRefresh(std::string baseURL, bool quiet,
                                          bool mayActivateCloudMode);
    // After an accepted deletion: signs the sign-in service out (a development session only
    // drops the pending attempt); whether that was confirmed.
    Task<bool> clearClerkSessionAfterAcceptedDeletion(bool whenNeeded, MurlaAPIClient client);
    // The local half of an accepted deletion of the signed-in account: the sign-in moves on, the
    // account's pending dictations are purged, the stored session cleared, the account-bound state
    // dropped and the sign-in service signed out, each outcome in the account-data lines.
    Task<void> signOutDeletedAccount(AccountDeleteResponse response, bool whenNeeded,
                                     MurlaAPIClient client);
    void reportDeletedAccountSignedOut(const AccountDeleteResponse& response,
                                       bool signedOutOfService, bool purged);

    MurlaAppState& state_;
    CloudSession& session_;
    // The cloud session refresh running now, for the one caller that waits for it.
    std::optional<TaskHandle<void>> cloudSessionRefreshTask_;
    bool isSigningOut_ = false;
    Subscription legalDocumentsObserver_;
};

} // namespace murla
