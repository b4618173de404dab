/*
 * Decides which account owns a cloud dictation and clears away pending work when that owner
 * changes. A scope is built from the signed-in session or, without one, from the development user,
 * and scopes are compared by their id. When the active scope is replaced, running work is
 * cancelled first, then the old owner's stored jobs and listed results are removed, and only then
 * is the new scope recorded. Foreground work is tracked by an id, so a late finish cannot end a
 * newer operation.
 */
#include "app/state/MurlaAppState.hpp"

#include "app/account/MurlaAppError.hpp"
#include "base/Unicode.hpp"

#include <algorithm>

namespace murla {

CloudVoiceOwnerScope MurlaAppState::cloudVoiceOwnerScope(const CloudAuthSession& session) {
    // The first stable identity the session carries; a session with none is still kept apart
    // from every other by its token.
    std::string subject;
    // Order matters: the user ID wins over the external subject, and that over the session ID. A
    // value of only spaces trims to empty and falls through, so a user ID of "  " with a session
    // ID of "s1" gives "s1".
    for (const std::optional<Text>* candidate :
         {&session.userID, &session.externalSubject, &session.sessionID}) {
        if (*candidate) {
            subject = unicode::trim((*candidate)->str());
            if (!subject.empty()) {
                break;
            }
        }
    }
    if (subject.empty() && session.generation) {
        subject = session.generation->lowercaseString();
    }
    if (subject.empty()) {
        subject = session.token.str();
    }
    std::optional<std::string> provider;
    if (session.provider) {
        provider = session.provider->str();
    }
    return CloudVoiceOwnerScope::authenticated(provider, subject);
}

// A session always wins over the development user. With neither, or with a development user of
// only spaces, there is no owner and the result is empty.
std::optional<CloudVoiceOwnerScope> MurlaAppState::currentCloudVoiceOwnerScope() const {
    if (const auto& session = cloudAuthSession.value()) {
        return cloudVoiceOwnerScope(*session);
    }
    const std::string developmentUser = unicode::trim(devUnsafeUserID.value());
    if (developmentUser.empty()) {
        return std::nullopt;
    }
    return CloudVoiceOwnerScope::development(developmentUser);
}

CloudVoiceOwnerScope MurlaAppState::requiredCloudVoiceOwnerScope(
    const DictationSessionSettingsSnapshot& settings) const {
    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    // Both scopes must exist and have the same id. A snapshot taken without an owner is refused
    // even if someone has signed in since, so a recording never goes up under an account it was
    // not started with.
    if (settings.ownerScope && current && current->id() == settings.ownerScope->id()) {
        return *settings.ownerScope;
    }
    throw MurlaAppError::userFacing(
        "The cloud account changed during dictation. The recording was not uploaded.");
}

void MurlaAppState::cancelPendingCloudVoiceOperations() {
    if (pendingCloudVoiceResumeTask && pendingCloudVoiceResumeTask->valid()) {
        pendingCloudVoiceResumeTask->cancel();
    }
    pendingCloudVoiceResumeTask.reset();
    pendingCloudVoiceResumeID.reset();
    if (pendingCloudVoiceRetryTask && pendingCloudVoiceRetryTask->valid()) {
        pendingCloudVoiceRetryTask->cancel();
    }
    pendingCloudVoiceRetryTask.reset();
    scheduledPendingCloudVoiceRetryAt.reset();
    scheduledPendingCloudVoiceRetryScope.reset();
    // Runs after the tasks and the retry schedule are gone, and may bring the dictation state back
    // to idle.
    if (pendingCloudVoiceForegroundOperationID) {
        finishPendingCloudVoiceForegroundOperation(*pendingCloudVoiceForegroundOperationID);
    }
}

bool MurlaAppState::purgePendingCloudVoiceScope(const CloudVoiceOwnerScope& scope) {
    bool purged = true;
    try {
        pendingCloudVoiceJobStore->purge(scope);
    } catch (const std::exception& error) {
        // A failed purge is logged with only eight characters of the scope id and reported through
        // the return value. The lists in memory are still cleaned below.
        purged = false;
        recordLocalProcessing(
            "cloud_voice.pending_scope.purge_error",
            "scope=" + scope.id().substr(0, 8) + ", error_class=" + usageErrorClass(error), 0);
    }

    // Results of other owners, and results that belong to no owner, stay in their order.
    const auto ownedByScope = [&scope](const DictationResult& result) {
        return result.ownerScopeID == scope.id();
    };
    std::vector<DictationResult> remaining = pendingDictationResults.value();
    std::erase_if(remaining, ownedByScope);
    if (remaining.size() != pendingDictationResults.value().size()) {
        pendingDictationResults.set(remaining);
    }
    // If the shown result belonged to the purged owner, the first remaining one takes its place,
    // or none when the list is empty.
    if (const auto& shown = lastDictationResult.value(); shown && ownedByScope(*shown)) {
        lastDictationResult.set(
            remaining.empty() ? std::nullopt : std::optional<DictationResult>(remaining.front()));
    }
    return purged;
}

void MurlaAppState::reconcilePendingCloudVoiceOwnerScope(
    const std::optional<CloudVoiceOwnerScope>& scope) {
    // The same id leaves running work alone. The result of the purge is not looked at, so the new
    // scope becomes active even when the store could not be cleared.
    if (activePendingCloudVoiceOwnerScope &&
        (!scope || scope->id() != activePendingCloudVoiceOwnerScope->id())) {
        const CloudVoiceOwnerScope previous = *activePendingCloudVoiceOwnerScope;
        cancelPendingCloudVoiceOperations();
        purgePendingCloudVoiceScope(previous);
    }
    activePendingCloudVoiceOwnerScope = scope;
}

void MurlaAppState::finishPendingCloudVoiceForegroundOperation(const Uuid& id) {
    // The id may be a reference into this very member, as it is when
    // `cancelPendingCloudVoiceOperations` calls. It is therefore compared before the reset and
    // must not be read after it.
    if (pendingCloudVoiceForegroundOperationID != id) {
        return;
    }
    pendingCloudVoiceForegroundOperationID.reset();
    const bool recording = audioRecorder && audioRecorder->isRecording.value();
    // A take that is being set up or recorded owns the dictation state, so idle is set only when
    // neither is the case.
    if (!dictationRecordingConfiguration && !recording) {
        dictationState.set(DictationLoopState::idle());
    }
}

} // namespace murla
