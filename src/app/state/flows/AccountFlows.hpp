#pragma once

// What the sign-in card, the account section and the account-data sheet start: the e-mail-code
// sign-in with the exchange for the product's session and its installation for every running
// copy, the cloud session document refresh, sign-out, the account overview, the account's data
// export and deletion, the consent that follows the legal documents, the account-bound clean-up,
// and the two requests of the account dictation setting. None throws to its caller: each reports
// through the account messages, cloudAuthState, the status line and the activity log.
//
// The state object owns one and forwards the operations the interface calls. It hands the flows,
// in their Ports, the account's published properties they read and write, the executors and
// services they use, and a function value for each call into the session object, the account
// setting's flow, the cloud dictation queue and the state object's own status line, activity log
// and style profiles. Their tasks reach them only through their own weak pointer.

#include "app/account/CloudAuthState.hpp"
#include "app/diagnostics/TelemetryEvent.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueuePort.hpp"
#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/Dates.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/AccountSettingsCache.hpp"
#include "core/account/AccountSettingsRecords.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/storage/PendingCloudVoiceJob.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"
#include "core/wire/AuthConfigResponse.hpp"
#include "core/wire/StyleProfiles.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct AccountDeleteResponse;
class ClerkEmailCodeSignInController;
class MurlaAPIClient;
class Preferences;

// "short (build)", or whichever of the two is known.
std::optional<std::string> currentAppVersionString(std::string_view shortVersion,
                                                   std::string_view build);
// This build's.
std::optional<std::string> currentAppVersionString();

class AccountFlows final : public std::enable_shared_from_this<AccountFlows> {
public:
    // One of the account's sync switches, as the settings window shows it.
    struct SyncSwitch {
        // Raised while the switch is set, so that the change does not count as the user's.
        bool& isLoadingSettings;
        Published<bool>& enabled;
        // None for a switch that keeps no revision.
        Published<std::int64_t>* lastRevision;
        Published<std::optional<Timestamp>>& lastSyncedAt;
        Published<std::string>& statusMessage;
        Published<std::string>& errorMessage;
        Published<bool>& isSyncing;
    };

    // One try of a request with the bearer the session's request path gives it; the caller keeps
    // what the request answers.
    using RequestAttempt = std::function<Task<void>(std::string bearer)>;

    // What the flows read and write of the state object, and the calls they make into their
    // siblings.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        // Where the API's address and the development id are kept.
        Preferences& defaults;
        // None when this session has no sign-in service.
        ClerkEmailCodeSignInController* signInController;
        // The account dictation setting cached per account, dropped with a deleted account.
        UserDefaultsAccountSettingsCache& accountSettingsCache;
        const Published<std::string>& apiBaseURL;

        // The sign-in card.
        Published<std::optional<AuthConfigResponse>>& authConfig;
        // Whether the last fetch of authConfig failed.
        Published<bool>& authConfigUnavailable;
        Published<std::string>& emailInput;
        Published<std::string>& verificationCodeInput;
        Published<bool>& consentAccepted;
        Published<bool>& emailCodeSent;

        // The session and the account's documents.
        Published<std::optional<CloudAuthSession>>& authSession;
        Published<CloudAuthState>& authState;
        Published<std::string>& accountErrorMessage;
        Published<std::optional<CloudSessionResponse>>& sessionDocument;
        Published<bool>& isRefreshingSessionDocument;
        // Switched to the cloud by the refresh that follows an interactive sign-in.
        Published<ProcessingMode>& activeMode;
        Published<std::string>& devUnsafeUserID;
        Published<std::vector<StyleProfileSummary>>& styleProfiles;
        Published<std::optional<std::int64_t>>& activeStyleProfileRevision;

        // The account overview.
        Published<std::optional<AccountUsageResponse>>& accountUsage;
        Published<std::string>& managementErrorMessage;
        Published<bool>& isRefreshingOverview;

        // The account's data.
        Published<std::string>& dataRightsStatusMessage;
        Published<std::string>& dataRightsErrorMessage;
        Published<bool>& isExportingData;
        Published<bool>& isDeletingAccount;

        // The account-bound sync switches the clean-up turns off.
        SyncSwitch cloudKitPrivateSync;
        SyncSwitch murlaServerSync;
        SyncSwitch cloudVoiceHistory;

        // Where the one account event whose content left this computer is entered.
        Published<std::vector<TelemetryEvent>>& activityLog;
        std::function<Task<void>(bool quiet)> refreshStyleProfiles;

        // The session object: its stores, copied before every blocking call, its sign-in
        // generation, read after every wait, and its request path.
        const CloudSession::Stores& sessionStores;
        const std::uint64_t& authGeneration;
        // A new sign-in (or none) takes over; the new generation.
        std::function<std::uint64_t()> beginNewSignIn;
        std::function<AccountMark()> accountMark;
        // Forgets the session refresh in flight without cancelling it.
        std::function<void()> dropSessionRefresh;
        // Runs `attempt` through the authenticated request path; its errors pass through.
        std::function<Task<void>(RequestAttempt attempt)> authenticatedRequest;

        // The account dictation setting follows the held session.
        std::function<void(const std::optional<CloudAuthSession>& session)> activateAccountSettings;
        std::function<Task<void>()> refreshAccountSettings;
        // The cloud dictation queue's owner, its work and its purges.
        CloudVoiceQueuePort& cloudVoice;
    };

    static std::shared_ptr<AccountFlows> make(Ports ports);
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
    explicit AccountFlows(Ports ports) : ports_(std::move(ports)) {}

    // `operation` (bearer -> Task<Result>) through the session's request path.
    template <class Result, class Operation> Task<Result> authenticated(Operation operation) {
        std::optional<Result> result;
        RequestAttempt attempt = [&result, &operation](std::string bearer) {
            return keepResult(result, operation(std::move(bearer)));
        };
        auto request = ports_.authenticatedRequest(std::move(attempt));
        co_await std::move(request);
        co_return std::move(*result);
    }
    template <class Result>
    static Task<void> keepResult(std::optional<Result>& slot, Task<Result> call) {
        slot.emplace(co_await std::move(call));
    }

    // The sign-in configuration, fetched when missing, when it allows a sign-in now; otherwise
    // the reason is in cloudAccountErrorMessage.
    Task<std::optional<AuthConfigResponse>> signInReadyAuthConfig();
    static Task<void> runCloudSessionRefresh(FlowGuard<AccountFlows> guard, std::string baseURL,
                                             bool quiet, bool mayActivateCloudMode);
    // The delete request, sent only while the sign-in is still the one the user confirmed for.
    // A retry after an authentication challenge checks again.
    static Task<AccountDeleteResponse> deleteIfSignInUnchanged(FlowGuard<AccountFlows> guard,
                                                               AccountMark confirmedFor,
                                                               MurlaAPIClient client,
                                                               std::string bearer);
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

    Ports ports_;
    // The cloud session refresh running now, for the one caller that waits for it.
    std::optional<TaskHandle<void>> cloudSessionRefreshTask_;
    bool isSigningOut_ = false;
    Subscription legalDocumentsObserver_;
};

} // namespace murla
