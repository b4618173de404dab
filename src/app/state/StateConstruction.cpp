// The program's construction of the state object: the steps in their order, with every wait on a
// port (accessibility trust, the encrypted histories and their key, the stored session under its
// file lock, the application in front) on the blocking executor.

#include "app/state/FrontmostApplication.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/PersistedPreferences.hpp"
#include "app/state/StateFlowConstants.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/AccountFlows.hpp"
#include "app/state/flows/AccountSettingsSync.hpp"
#include "app/state/flows/CloudSession.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"

#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

namespace murla {

// The program's construction: every step in its order, the ones that wait on a port or read
// the encrypted stores on the blocking executor, the others on the main thread (run the task
// there). When it ends, the settings, the histories, the session and the application in front
// are known and the recorder and the desktop's events are connected. Cannot fail.
Task<std::shared_ptr<MurlaAppState>>
MurlaAppState::create(Collaborators collaborators, std::optional<bool> initialIgnoreSmallFixes) {
    std::shared_ptr<MurlaAppState> state = makeUnconstructed(collaborators);

    // Initial values, with the accessibility trust asked without prompting.
    Accessibility* accessibility = &state->accessibility();
    const bool trusted = co_await runBlocking(
        state->blockingExecutor(), [accessibility] { return accessibility->isTrusted(false); });
    state->hasAccessibilityPermission.set(trusted);
    state->observeTelemetryEvents();
    state->preferences_->observeStyleOverrideRouting();
    state->accountFlows_->observeLegalDocumentsForConsent();

    state->preferences_->restoreBeforeHistories(initialIgnoreSmallFixes);
    co_await state->preferences_->loadStoredHistories();
    state->preferences_->restoreAfterHistories();

    // The stored session, then its owner's dictation settings and pending cloud dictations.
    state->accountSettingsSync_->observeMode();
    co_await state->cloudSession_->loadStored();
    state->cloudVoiceQueue_->setActiveOwnerScope(
        state->cloudVoiceQueue_->currentCloudVoiceOwnerScope());

    state->bindRecorder();
    co_await state->frontmost_->read();
    state->frontmost_->observe();
    co_return state;
}

} // namespace murla
