// The popover's Copy, Paste and Dismiss of a dictation result.

#include "app/delivery/DictationPasteStatus.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateInternals.hpp"
#include "app/state/flows/CloudVoiceQueue.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

#include <algorithm>

namespace murla {

namespace {

Task<void> copyToClipboard(std::weak_ptr<MurlaAppState> weakState,
                           std::function<bool(const std::string&)> write, Executor* blocking,
                           std::string text) {
    auto put = [&write, &text] { return write(text); };
    const bool copied = co_await runBlocking(*blocking, put);
    // A clipboard that refused the text must not be reported as holding it.
    if (auto state = weakState.lock(); state && copied) {
        state->showStatus("Dictation copied.");
    }
}

// Forgets every durable result of the job; a shown one gives way to the first that remains.
void dropPendingResults(MurlaAppState& state, const std::string& jobID) {
    std::vector<DictationResult> remaining = state.pendingDictationResults.value();
    std::erase_if(remaining,
                  [&jobID](const DictationResult& result) { return result.jobID == jobID; });
    state.pendingDictationResults.set(remaining);
    if (const auto& last = state.lastDictationResult.value(); last && last->jobID == jobID) {
        state.lastDictationResult.set(
            remaining.empty() ? std::nullopt : std::optional<DictationResult>(remaining.front()));
    }
}

Task<void> removeAcknowledgedJob(std::weak_ptr<MurlaAppState> weakState,
                                 std::shared_ptr<PendingCloudVoiceJobStore> store,
                                 Executor* blocking, CloudVoiceOwnerScope owner,
                                 std::string clientRequestID, std::string jobID, Timestamp now) {
    auto remove = [&]() -> std::optional<std::string> {
        try {
            store->remove(clientRequestID, owner, true, now);
            return std::nullopt;
        } catch (const PendingCloudVoiceJobStoreError& error) {
            return error.userMessage();
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
    };
    const std::optional<std::string> failure = co_await runBlocking(*blocking, remove);
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    if (failure) {
        state->showStatus("Could not securely dismiss this recovered dictation: " + *failure);
        co_return;
    }
    dropPendingResults(*state, jobID);
}

} // namespace

// Dismiss of a durable result: its stored job and staged audio are removed (off the main
// thread) under the account that owns it, then every result with that job id goes, and a
// shown one gives way to the first remaining durable result. Another account, or a store
// that cannot remove the job, leaves the result listed and says why. A job id that is not
// durable only clears the shown result. Returns at once.
void MurlaAppState::acknowledgePendingDictationResult(const std::string& jobID) {
    const auto& pending = pendingDictationResults.value();
    const auto found =
        std::find_if(pending.begin(), pending.end(),
                     [&jobID](const DictationResult& result) { return result.jobID == jobID; });
    if (found == pending.end()) {
        if (const auto& last = lastDictationResult.value(); last && last->jobID == jobID) {
            lastDictationResult.set(std::nullopt);
        }
        return;
    }
    if (!found->ownerScopeID) {
        dropPendingResults(*this, jobID);
        return;
    }
    const std::optional<CloudVoiceOwnerScope> owner =
        cloudVoiceQueue_->currentCloudVoiceOwnerScope();
    if (!owner || owner->id() != *found->ownerScopeID) {
        showStatus("Sign in to the matching account before dismissing this recovered dictation.");
        return;
    }
    if (!internals_->pendingCloudVoiceJobStore) {
        showStatus(
            "Could not securely dismiss this recovered dictation: the pending dictation store is "
            "unavailable.");
        return;
    }
    spawn(mainThread(),
          removeAcknowledgedJob(
              weak_from_this(), internals_->pendingCloudVoiceJobStore, &blockingExecutor(), *owner,
              found->pendingClientRequestID.value_or(jobID), jobID, services.currentDate()));
}

// Puts the result's text on the clipboard (off the main thread) and says "Dictation copied."
// once the clipboard took it; a write that failed leaves the status line as it was. Returns
// at once.
void MurlaAppState::copyDictationResult(const DictationResult& result) {
    if (!services.writeClipboardString) {
        return;
    }
    spawn(mainThread(), copyToClipboard(weak_from_this(), services.writeClipboardString,
                                        &blockingExecutor(), result.displayText()));
}

// Pastes the result's text into the application that was in front before Murla, through the
// verified paste, with the clipboard fallback that application is allowed, and shows the
// outcome's message. Returns at once.
void MurlaAppState::pasteDictationResult(const DictationResult& result) {
    PasteRequest request;
    request.text = result.displayText();
    request.target = previousApplication();
    request.allowCopyFallback = allowsClipboardFallback(previousApplication());
    request.reactivateWhileWaiting = true;
    // The field the user left for the popover, read once its window is back in front: the paste
    // writes there and reads it back, so only a text seen in the field is reported as inserted.
    // Without a readable field (a terminal, a window without accessible text) the paste goes to
    // the caret unconfirmed.
    request.destinationOnceInFront =
        [accessibility = &accessibility(), workspace = &workspace(),
         target = previousApplication()]() -> std::optional<SelectionApplyContext> {
        const auto field =
            DictationInsertionTarget::capture(DeliveryPorts{*accessibility, *workspace}, target,
                                              DictationInsertionTarget::ReadOnlyElement::target);
        if (!field) {
            return std::nullopt;
        }
        return field->destination();
    };
    auto report = [weakSelf = weak_from_this()](PasteOutcome outcome) {
        if (auto self = weakSelf.lock()) {
            self->logInsertionEnding("dictation_paste", InsertionEnding::of(outcome));
            self->showStatus(dictationPasteStatusMessage(outcome));
        }
    };
    if (!services.dictationPasteSender) {
        // Nothing can reach another application: say so as an unavailable paste would.
        report(PasteOutcome::unavailable(SelectionApplyFailureReason::targetUnavailable));
        return;
    }
    // The popover holds the keyboard while it is open: the target could never take the paste.
    if (services.hideLauncherWindow) {
        services.hideLauncherWindow();
    }
    services.dictationPasteSender(std::move(request), std::move(report));
}

} // namespace murla
