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

    Task<void> refreshAuthConfig();
    Task<void> sendClerkEmailCode();
    Task<void> verifyClerkEmailCode();
    Task<bool> applyCloudAuthSession(CloudAuthSession session);
    void cancelClerkEmailCodeEntry();
    // Whenever authConfig is assigned legal documents of another identity, the consent ticked
    // for the previous ones is dropped.
    void observeLegalDocumentsForConsent();

    // ---- The cloud session document, sign-out and the overview ----------------------------------

    Task<void> refreshCloudSession(bool quiet, bool mayActivateCloudMode = false);
    Task<void> refreshStoredCloudSessionIfAvailable();
    Task<void> signOutCloudAuthSession();
    Task<void> refreshAccountOverview(bool quiet);
    // Forgets what the application keeps on behalf of a signed-in account (cloud documents, the
    // development id, the sync switches and their keys); local content stays.
    void clearAccountBoundLocalState();

    // ---- Account data ---------------------------------------------------------------------------

    Task<void> exportAccountData(std::string fileURL);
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

    MurlaAppState& state_;
    CloudSession& session_;
    // The cloud session refresh running now, for the one caller that waits for it.
    std::optional<TaskHandle<void>> cloudSessionRefreshTask_;
    bool isSigningOut_ = false;
    Subscription legalDocumentsObserver_;
};

} // namespace murla
