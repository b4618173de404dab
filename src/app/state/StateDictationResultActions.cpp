// The popover's Copy and Paste of a dictation result.

#include "app/delivery/DictationPasteStatus.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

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

} // namespace

void MurlaAppState::copyDictationResult(const DictationResult& result) {
    if (!services.writeClipboardString) {
        return;
    }
    spawn(mainThread_, copyToClipboard(weak_from_this(), services.writeClipboardString,
                                       &blockingExecutor_, result.displayText()));
}

void MurlaAppState::pasteDictationResult(const DictationResult& result) {
    PasteRequest request;
    request.text = result.displayText();
    request.target = previousApp;
    request.allowCopyFallback = allowsClipboardFallback(previousApp);
    request.reactivateWhileWaiting = true;
    auto report = [weakSelf = weak_from_this()](PasteOutcome outcome) {
        if (auto self = weakSelf.lock()) {
            self->showStatus(dictationPasteStatusMessage(outcome));
        }
    };
    if (!services.dictationPasteSender) {
        // Nothing can reach another application: say so as an unavailable paste would.
        report(PasteOutcome::unavailable(SelectionApplyFailureReason::targetUnavailable));
        return;
    }
    services.dictationPasteSender(std::move(request), std::move(report));
}

} // namespace murla
