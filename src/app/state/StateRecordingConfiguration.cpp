/*
 * Dictation guards over the shared application state: one answers whether a session is under way,
 * the other two return nothing and throw when the signed-in account no longer matches what the
 * dictation relies on.
 */
#include "app/state/MurlaAppState.hpp"

#include "app/account/MurlaAppError.hpp"
#include "base/async/Task.hpp"

namespace murla {

bool MurlaAppState::hasActiveDictationSession() const {
    return !dictationState.value().isIdle() || dictationRecordingConfiguration.has_value() ||
           (audioRecorder && audioRecorder->isRecording.value());
}

void MurlaAppState::requireCloudAccountDictationSettingsReady() const {
    const auto& session = cloudAuthSession.value();
    if (!session) {
        return;
    }
    // The ready flag is not enough by itself: settings loaded for one account must still throw
    // once another is signed in, so the owner scopes are compared too.
    if (accountDictationSettingsReadyForCloud && activeAccountSettingsOwnerScope) {
        const std::optional<AccountSettingsOwnerScope> owner = accountSettingsOwnerScope(*session);
        if (owner && *owner == *activeAccountSettingsOwnerScope) {
            return;
        }
    }
    throw MurlaAppError::userFacing("Cloud dictation settings are not available yet. Refresh "
                                    "Account settings and try again. No audio was uploaded.");
}

void MurlaAppState::checkDictationOwnerGuard(
    const DictationRecordingConfiguration& configuration) const {
    if (!DictationOwnerGuard::of(configuration)
             .holds(isCancelled(), cloudAuthGeneration, currentCloudVoiceOwnerScope())) {
        throw CancellationError();
    }
}

} // namespace murla
