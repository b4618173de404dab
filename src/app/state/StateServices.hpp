#pragma once

// The operations through which the state object and its flows reach the clock, delayed work,
// sleeps, random jitter, the API client, the frontmost application and the review panel. Each is a
// replaceable function value: the state object installs working defaults at creation, the
// composition root adds those that live in other layers (the review panel, the verified paste and
// undo keys, the desktop's accessibility settings), and tests swap in their own.

#include "app/delivery/DictationInsertionOutcome.hpp"
#include "app/delivery/DictationInsertionTarget.hpp"
#include "app/delivery/PasteController.hpp"
#include "app/delivery/SelectionReader.hpp"
#include "app/delivery/export/FocusedSelectionExportLiveCaptureOptionsGateFactory.hpp"
#include "app/dictation/DictationRecordingConfiguration.hpp"
#include "app/rewrite/AcceptedRewritePreviewApplyRequest.hpp"
#include "base/Dates.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "core/api/MurlaAPIClient.hpp"
#include "core/delivery/SelectionCaptureOptions.hpp"
#include "platform/HttpTransport.hpp"
#include "platform/Workspace.hpp"

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murla {

class Clock;
class MurlaAppState;

struct StateServices {
    // The current date and time.
    std::function<Timestamp()> currentDate;
    // Runs `action` on the main thread once `seconds` have passed, never before this call has
    // returned (also for 0 s).
    std::function<void(double seconds, std::function<void()> action)> scheduleRewritePreviewOneShot;
    // Sends the undo key to the application; the completion runs on the main thread and says
    // whether the key was sent.
    std::function<void(std::optional<RunningApplication> target,
                       std::function<void(bool sent)> completion)>
        rewritePreviewUndoSender;
    // Writes an accepted rewrite into its application (the verified paste), awaited by the review
    // on the main thread. Ends with CancellationError, reporting nothing, once the request's
    // token is cancelled.
    std::function<Task<PasteOutcome>(AcceptedRewritePreviewApplyRequest request)>
        rewritePreviewApplySender;
    // A plain paste at the caret of another application (the popover's Paste of a dictation);
    // installed with the paste senders. The completion runs at most once on the main thread.
    std::function<void(PasteRequest request, std::function<void(PasteOutcome outcome)> completion)>
        dictationPasteSender;
    // Puts plain text on the desktop clipboard; false when the clipboard did not take it. Blocks
    // (call it on the blocking executor); installed by the composition root.
    std::function<bool(const std::string& text)> writeClipboardString;
    std::function<void(MurlaAppState& state)> showRewritePreviewPanel;
    std::function<void()> hideRewritePreviewPanelForApply;
    std::function<bool(const RunningApplication& application)> isRewritePreviewTargetLive;
    // A fresh client for every cloud operation.
    std::function<MurlaAPIClient(const std::string& baseURL)> makeAPIClient;
    // Uniform in [0, 1].
    std::function<double()> cloudVoiceRetryJitter;
    // Suspend the calling task; end at once with CancellationError when it is cancelled.
    std::function<Task<void>(std::uint64_t nanoseconds)> cloudVoiceSleep;
    std::function<Task<void>(std::uint64_t nanoseconds)> cloudVoicePollSleep;
    std::function<std::optional<pid_t>()> rewritePreviewFrontmostProcessID;
    // When set, replaces the preflight of a recording configuration.
    std::function<Task<void>(DictationRecordingConfiguration configuration)>
        dictationPreflightOverride;
    // When set, replaces the preparation of the Parakeet model for a dictation and returns the
    // generation of the model it made resident.
    std::function<Task<std::uint64_t>()> prepareParakeetForDictationOverride;
    // Opens the desktop's accessibility settings; installed by the user interface layer. Returns
    // why they could not be opened, with what to do instead; empty when they were.
    std::function<std::string()> openAccessibilitySettings;
    // Writes a finished dictation's text where the dictation started, verified (the insertion
    // target's insert); installed by the composition root. While none is installed a dictation
    // is left for Paste and Copy.
    std::function<Task<DictationInsertionOutcome>(DictationInsertionTarget target,
                                                  std::string text)>
        insertDictationText;
    // Main thread. Hides the launcher window (the popover) while it holds the keyboard, so that
    // another application can take it; false when it does not hold it. Installed with the
    // dictation inserter; empty: there is no launcher window.
    std::function<bool()> hideLauncherWindow;
    // Writes one line to the lifecycle log; defaults to the system log.
    std::function<void(const std::string& line)> logLifecycle;
    // Makes the focused-selection export's gate for a target application (none: no target).
    // Until the composition root installs the desktop's factory, every gate answers the
    // plain-text-only options. A gate blocks: resolve it on the blocking executor.
    std::function<FocusedSelectionExportLiveCaptureOptionsGate(
        const std::optional<RunningApplication>& targetApp)>
        makeFocusedSelectionExportLiveCaptureOptionsGate;

    // Reads the selection of the frontmost other application (the selection reader over the
    // state object's accessibility port). Blocks on the target: called on the blocking executor.
    std::function<SelectionReader::CapturedSelection(
        const std::optional<RunningApplication>& frontmostApp,
        const SelectionCaptureOptions& options)>
        readSelection;
    // Re-fits the visible review panel to its content; whether the panel shows and holds the
    // keyboard. Installed with the panel presenter.
    std::function<void()> refreshRewritePreviewPanel;
    std::function<bool()> isRewritePreviewPanelKeyWindow;

    // What the defaults work with. `owner` is the state object: a one-shot scheduled after it
    // is gone does nothing.
    struct Context {
        MainThread& mainThread;
        const Clock& clock;
        std::shared_ptr<HttpTransport> httpTransport;
        Workspace& workspace;
        std::weak_ptr<const void> owner;
        std::uint64_t jitterSeed = 0;
    };

    // The working defaults; the panel, paste, undo and settings operations stay empty until the
    // composition root installs them.
    static StateServices defaults(Context context);

    // The verified paste of an accepted rewrite: its text into its target, only where the
    // captured selection still is, with the caller's copy fallback and token, re-activating the
    // target while waiting for it, with no further restriction or last-moment check.
    static PasteRequest pasteRequestFor(const AcceptedRewritePreviewApplyRequest& request);
    // Installs the apply, popover paste and undo senders over the process's paste controller
    // (given as its three operations, so tests can record what is sent).
    using CopyAndPaste =
        std::function<void(PasteRequest request, std::function<void(PasteOutcome)> completion)>;
    using SendUndo = std::function<void(std::optional<RunningApplication> target,
                                        std::function<void(bool sent)> completion)>;
    void installPasteSenders(VerifiedPaste paste, CopyAndPaste copyAndPaste, SendUndo sendUndo);
    // The same over `controller`, which is also kept as pasteController.
    void installPasteSenders(PasteController& controller);
    // The process's paste controller once the composition root installed it. An undo offer for
    // text put into an application is sent through it directly, whatever the review's
    // replaceable undo sender is.
    PasteController* pasteController = nullptr;
    // Inserts finished dictations where they started, through the verified paste of `context`.
    void installDictationInserter(std::shared_ptr<const DictationInsertionContext> context);
};

// sleepFor over a count of nanoseconds, held below what the executor's clock can add.
Task<void> sleepNanoseconds(std::uint64_t nanoseconds);

} // namespace murla
