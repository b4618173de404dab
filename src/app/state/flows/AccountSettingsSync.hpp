#pragma once

// The account's dictation clean-up mode kept in step with the server's record: whose cached mode
// is active, the fetch and its merge, local changes saved with the expected revision (folded into
// one request at a time), one recovery from a conflict with another device, and the change
// observer that starts it all. The state object owns one, and the session and account flows call
// it directly; the authenticated requests arrive here as functions.

#include "app/state/flows/FlowContext.hpp"
#include "app/state/flows/FlowGuard.hpp"
#include "base/Published.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/account/AccountSettingsCache.hpp"
#include "core/account/AccountSettingsRecords.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murla {

// The owner of a session's cached account dictation setting; none without a stable account
// identity.
std::optional<AccountSettingsOwnerScope> accountSettingsOwnerScope(const CloudAuthSession& session);

class AccountSettingsSync final : public std::enable_shared_from_this<AccountSettingsSync> {
public:
    // What the flow reads and writes of the state object, and the two requests.
    struct Ports {
        // The executors, the clock, the API client, the sinks and the owner every flow shares.
        FlowContext context;
        // The mode the user sees; the flow writes it when an owner or a fetched record says so.
        Published<DictationPostProcessingMode>& mode;
        Published<std::string>& errorMessage;
        const Published<std::optional<CloudAuthSession>>& session;
        // The state object's sign-in generation.
        const std::uint64_t& authGeneration;
        UserDefaultsAccountSettingsCache& cache;
        std::function<Task<AccountSettingsRecord>()> fetch;
        std::function<Task<AccountSettingsRecord>(DictationPostProcessingMode mode,
                                                  std::int64_t expectedRevision)>
            put;
    };

    // Where the synchronisation stands. Kept together so that the state object's tests can read
    // and arrange it through their one accessor.
    struct Progress {
        bool isLoadingAccountSettings = false;
        std::optional<std::int64_t> accountSettingsRevision;
        std::optional<DictationPostProcessingMode> pendingAccountSettingsMode;
        std::uint64_t accountSettingsSaveGeneration = 0;
        std::uint64_t accountSettingsSaveTaskGeneration = 0;
        std::uint64_t accountSettingsRefreshGeneration = 0;
        // Cancelled with the flow.
        std::optional<TaskHandle<void>> accountSettingsSaveTask;
        std::optional<TaskHandle<void>> accountSettingsRefreshTask;
        std::optional<AccountSettingsOwnerScope> activeAccountSettingsOwnerScope{
            AccountSettingsOwnerScope::local()};
        bool accountDictationSettingsReadyForCloud = true;
    };

    static std::shared_ptr<AccountSettingsSync> make(Ports ports);
    ~AccountSettingsSync();
    AccountSettingsSync(const AccountSettingsSync&) = delete;
    AccountSettingsSync& operator=(const AccountSettingsSync&) = delete;

    // Saves the user's changes of the mode from now on (not the flow's own writes).
    void observeMode();
    // Switches the owner to the session's account (the local installation without a session) and
    // restores that owner's cached mode at once, without scheduling a save.
    void activate(const std::optional<CloudAuthSession>& session);
    // Forgets the synchronisation in progress: both tasks cancelled, revision and pending mode
    // dropped, readiness true only while signed out, no message.
    void reset();
    // Loads the server record for the signed-in account (nothing while signed out); a second call
    // joins the fetch in flight. Throws the no-identity error for a session without a stable
    // account identity.
    Task<void> refresh();
    // A local change of the mode: cached for its owner and, signed in, sent.
    void scheduleSave();
    // Cancels both tasks; the state object calls it as it goes.
    void cancelTasks();

    // Whether a cloud dictation may start under `session`: the account's mode is loaded for it.
    bool isReadyForCloud(const CloudAuthSession& session) const;
    const std::optional<AccountSettingsOwnerScope>& activeOwnerScope() const {
        return progress_.activeAccountSettingsOwnerScope;
    }
    AccountMark accountMark() const;

    Progress& progress() { return progress_; }
    const Progress& progress() const { return progress_; }

private:
    explicit AccountSettingsSync(Ports ports);

    void merge(const AccountSettingsRecord& record, std::uint64_t saveGenerationAtRequestStart);
    void apply(const AccountSettingsRecord& record);
    void startPendingSaveIfNeeded();
    Task<void> flushSaves(std::uint64_t taskGeneration);
    static Task<void> runRefresh(FlowGuard<AccountSettingsSync> guard,
                                 std::uint64_t refreshGeneration, AccountSettingsOwnerScope owner,
                                 std::uint64_t saveGeneration);
    static Task<void> runSaveLoop(FlowGuard<AccountSettingsSync> guard,
                                  std::uint64_t taskGeneration);
    bool ownerMatchesSession() const;
    void cacheMode(DictationPostProcessingMode mode, std::optional<std::int64_t> revision,
                   bool needsSync);
    // Sets the mode without it counting as the user's change.
    void restoreMode(DictationPostProcessingMode mode);

    Ports ports_;
    Progress progress_;
    std::optional<Subscription> modeObserver_;
};

} // namespace murla
