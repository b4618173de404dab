// The program's construction of the state object: the steps in their order, with every wait on a
// port (accessibility trust, the encrypted histories and their key, the stored session under its
// file lock, the application in front) on the blocking executor, and the API base URL rule.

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

namespace {

using state_flow::kAPIBaseURLKey;

// "murla.apiBaseURL" of `domain`, trimmed; none when missing or blank.
std::optional<std::string> nonEmptyAPIBaseURLString(const Preferences& domain) {
    const auto stored = domain.text(kAPIBaseURLKey);
    if (!stored) {
        return std::nullopt;
    }
    std::string trimmed = unicode::trim(*stored);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    return trimmed;
}

} // namespace

void PersistedPreferences::restoreAPIBaseURL(MurlaAppState& state) {
    // The application always has its identifier here, so no second domain is consulted.
    state.apiBaseURLString.set(nonEmptyAPIBaseURLString(state.standardDefaults())
                                   .value_or(std::string(MurlaAppState::kBuiltInAPIBaseURL)));
}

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
    PersistedPreferences::observeStyleOverrideRouting(*state);
    state->accountFlows_->observeLegalDocumentsForConsent();

    PersistedPreferences::restoreBeforeHistories(*state, initialIgnoreSmallFixes);
    co_await PersistedPreferences::loadStoredHistories(*state);
    PersistedPreferences::restoreAfterHistories(*state);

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
