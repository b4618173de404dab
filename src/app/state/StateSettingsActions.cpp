// The settings window's actions on the state object.

#include "app/state/MurlaAppState.hpp"
#include "base/async/RunBlocking.hpp"
#include "base/async/TaskHandle.hpp"

namespace murla {

namespace {

Task<void> copyForManualPaste(std::weak_ptr<MurlaAppState> weakState,
                              std::function<bool(const std::string&)> write, Executor* blocking,
                              std::string text) {
    auto put = [&write, &text] { return write(text); };
    const bool copied = co_await runBlocking(*blocking, put);
    // A clipboard that refused the text must not be reported as holding it.
    if (auto state = weakState.lock(); state && copied) {
        state->showStatus("Rewrite copied for manual paste.");
    }
}

} // namespace

// The Advanced pane's "Copy rewrite": the proposed text on the clipboard (off the main thread),
// then "Rewrite copied for manual paste." once the clipboard took it. Returns at once.
void MurlaAppState::copyProposedTextForManualPaste() {
    if (!services.writeClipboardString || proposedText.value().empty()) {
        return;
    }
    spawn(mainThread(), copyForManualPaste(weak_from_this(), services.writeClipboardString,
                                           &blockingExecutor(), proposedText.value()));
}

} // namespace murla
