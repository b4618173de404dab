/*
 * Works out whom a cloud dictation belongs to and clears up when that owner goes. The owner comes
 * from the held session or, without one, from the development user id, and scopes are compared by
 * their id. When the active owner changes, the reconcile step cancels the running resume and
 * retry, then starts a purge of the previous owner's stored jobs and published results. Purges
 * form a chain through one shared handle: each waits for the one before it, so waiting on the
 * newest covers them all.
 */
#include "app/state/flows/CloudVoiceQueue.hpp"

#include "app/diagnostics/UsageErrorClass.hpp"
#include "app/state/flows/FlowGuard.hpp"

#include "app/account/MurlaAppError.hpp"
#include "base/Unicode.hpp"
#include "base/async/RunBlocking.hpp"

#include <algorithm>

namespace murla {

CloudVoiceQueue::CloudVoiceQueue(Ports ports) : ports_(std::move(ports)) {}

std::shared_ptr<CloudVoiceQueue> CloudVoiceQueue::make(Ports ports) {
    return std::shared_ptr<CloudVoiceQueue>(new CloudVoiceQueue(std::move(ports)));
}

CloudVoiceOwnerScope cloudVoiceOwnerScope(const CloudAuthSession& session) {
    // The first stable identity the session carries; a session with none is still kept apart
    // from every other by its token.
    std::string subject;
    for (const std::optional<Text>* candidate :
         {&session.userID, &session.externalSubject, &session.sessionID}) {
        // A blank value counts as missing: a user id of two spaces with an external subject of
        // "abc" gives "abc".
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

std::optional<CloudVoiceOwnerScope> CloudVoiceQueue::currentCloudVoiceOwnerScope() const {
    // A held session wins over a development id that is also set.
    if (const auto& session = ports_.authSession.value()) {
        return cloudVoiceOwnerScope(*session);
    }
    const std::string developmentUser = unicode::trim(ports_.devUnsafeUserID.value());
    if (developmentUser.empty()) {
        return std::nullopt;
    }
    return CloudVoiceOwnerScope::development(developmentUser);
}

CloudVoiceOwnerScope CloudVoiceQueue::requiredCloudVoiceOwnerScope(
    const DictationSessionSettingsSnapshot& settings) const {
    const std::optional<CloudVoiceOwnerScope> current = currentCloudVoiceOwnerScope();
    // Compares by id and hands back the frozen scope. A take frozen without an owner, or no owner
    // now, counts as a changed account and throws.
    if (settings.ownerScope && current && current->id() == settings.ownerScope->id()) {
        return *settings.ownerScope;
    }
    throw MurlaAppError::userFacing(
        "The cloud account changed during dictation. The recording was not uploaded.");
}

void CloudVoiceQueue::cancelPendingCloudVoiceOperations() {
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
    if (pendingCloudVoiceForegroundOperationID) {
        finishPendingCloudVoiceForegroundOperation(*pendingCloudVoiceForegroundOperationID);
    }
}

TaskHandle<bool> CloudVoiceQueue::purgePendingCloudVoiceScope(const CloudVoiceOwnerScope& scope) {
    // The folder goes on the blocking executor, after any purge still under way, so that purges
    // and the passes that wait for them see the store in the order they were asked.
    auto purge = [](std::optional<TaskHandle<bool>> previous, FlowGuard<CloudVoiceQueue> guard,
                    std::shared_ptr<PendingCloudVoiceJobStore> store, Executor& blocking,
                    CloudVoiceOwnerScope scope) -> Task<bool> {
        if (previous) {
            try {
                co_await *previous;
            } catch (...) {
                // Its failure was recorded by that purge.
            }
        }
        std::string errorClass;
        try {
            auto remove = [&store, &scope] { store->purge(scope); };
            co_await runBlocking(blocking, remove);
            co_return true;
        } catch (const std::exception& error) {
            errorClass = usageErrorClass(error);
        }
        if (auto queue = guard.alive()) {
            queue->ports_.context.recordLocalProcessing("cloud_voice.pending_scope.purge_error",
                                                        "scope=" + scope.id().substr(0, 8) +
                                                            ", error_class=" + errorClass);
        }
        co_return false;
    };
    TaskHandle<bool> purged =
        spawn(ports_.context.mainThread,
              purge(std::move(pendingCloudVoicePurge_), FlowGuard<CloudVoiceQueue>(*this),
                    ports_.store, ports_.context.blocking, scope));
    // The previous handle has moved into the new purge, which awaits it first, so the slot needs
    // to hold only the latest one.
    pendingCloudVoicePurge_ = purged;

    // Results of other owners, and results that belong to no owner, stay in their order.
    const auto ownedByScope = [&scope](const DictationResult& result) {
        return result.ownerScopeID == scope.id();
    };
    std::vector<DictationResult> remaining = ports_.pendingDictationResults.value();
    std::erase_if(remaining, ownedByScope);
    // Published only when something was removed.
    if (remaining.size() != ports_.pendingDictationResults.value().size()) {
        ports_.pendingDictationResults.set(remaining);
    }
    // A shown result of this owner gives way to the first one left, or to none; a result of
    // another owner stays on show.
    if (const auto& shown = ports_.lastDictationResult.value(); shown && ownedByScope(*shown)) {
        ports_.lastDictationResult.set(
            remaining.empty() ? std::nullopt : std::optional<DictationResult>(remaining.front()));
    }
    return purged;
}

Task<void> CloudVoiceQueue::awaitPendingCloudVoicePurges() {
    // Tested again after each wait, because a further purge may have taken the slot meanwhile. The
    // handle is copied so that replacing the slot cannot pull it away from the wait.
    while (pendingCloudVoicePurge_ && !pendingCloudVoicePurge_->isDone()) {
        const TaskHandle<bool> pending = *pendingCloudVoicePurge_;
        co_await pending;
    }
}

void CloudVoiceQueue::reconcilePendingCloudVoiceOwnerScope(
    const std::optional<CloudVoiceOwnerScope>& scope) {
    // The same owner again leaves its work running, and going from no owner to one purges nothing.
    // From owner A to B, or to none, A's tasks are cancelled before A's folder is purged.
    if (activePendingCloudVoiceOwnerScope &&
        (!scope || scope->id() != activePendingCloudVoiceOwnerScope->id())) {
        const CloudVoiceOwnerScope previous = *activePendingCloudVoiceOwnerScope;
        cancelPendingCloudVoiceOperations();
        (void)purgePendingCloudVoiceScope(previous);
    }
    activePendingCloudVoiceOwnerScope = scope;
}

void CloudVoiceQueue::finishPendingCloudVoiceForegroundOperation(const Uuid& id) {
    // An operation that ends late carries an old id and must not end the one that replaced it.
    if (pendingCloudVoiceForegroundOperationID != id) {
        return;
    }
    // The caller may pass a reference to this very field, so the id must not be read after the
    // reset.
    pendingCloudVoiceForegroundOperationID.reset();
    ports_.reportTakeProgress(std::nullopt,
                              {.release = TakeProgress::Release::recoveryRequestEnded});
}

} // namespace murla
