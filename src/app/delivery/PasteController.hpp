#pragma once

// The one place where Murla writes text into another application: bring the target to the
// front, check that the place the text is meant for is still there, write the text (an
// accessibility value replacement, else the clipboard and Ctrl+V), read the result back, and
// report exactly one outcome, or nothing once the caller has cancelled. Also sends the undo
// shortcut into an application, and puts the user's clipboard back after a paste.
//
// A paste is one coroutine on the main thread (delays are sleeps on the main executor's clock,
// so tests run in virtual time). Every port call that can block runs on the blocking executor,
// and the paste re-checks the cancellation token whenever it comes back from one. Its outcome
// always reaches the caller as new work on the main thread.

#include "app/delivery/SelectionApplyContext.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "core/delivery/SelectionApplyVocabulary.hpp"
#include "platform/KeySynth.hpp"
#include "platform/Pasteboard.hpp"
#include "platform/Workspace.hpp"

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murla {

// Shared by the caller that owns an apply and the paste; once cancelled, never reset.
class PasteCancellationToken {
public:
    bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }
    void cancel() { cancelled_.store(true, std::memory_order_release); }

private:
    std::atomic<bool> cancelled_{false};
};

struct PasteOutcome {
    enum class Kind {
        // Ctrl+V was posted but the read-back did not show the expected value.
        pasteShortcutUnverified,
        // Nothing was written and no copy fallback made; `reason` says why.
        pasteUnavailable,
        accessibilityValueReplaced,
        // A value replacement was written but could not be confirmed.
        accessibilityValueReplacementIndeterminate,
        // Ctrl+V was posted and the read-back matched.
        pasteShortcutSent,
        // Nothing was written to the target; the text was left on the clipboard.
        copiedFallback,
    };
    Kind kind = Kind::pasteUnavailable;
    std::optional<PasteShortcutVerificationFailure> verificationFailure;
    std::optional<SelectionApplyFailureReason> reason;

    static PasteOutcome unverified(PasteShortcutVerificationFailure failure) {
        return {Kind::pasteShortcutUnverified, failure, std::nullopt};
    }
    static PasteOutcome unavailable(SelectionApplyFailureReason reason) {
        return {Kind::pasteUnavailable, std::nullopt, reason};
    }
    static PasteOutcome of(Kind kind) { return {kind, std::nullopt, std::nullopt}; }

    bool operator==(const PasteOutcome&) const = default;
};

struct PasteRequest {
    std::string text;
    std::optional<RunningApplication> target;
    // Where the text must go; absent for a plain paste at the caret.
    std::optional<SelectionApplyContext> selectionContext;
    bool requiresSelectionContext = false;
    // On a failure, leave the text on the clipboard and report copiedFallback.
    bool allowCopyFallback = false;
    std::shared_ptr<PasteCancellationToken> cancellationToken;
    // When given, the paste goes on only while the frontmost application is one of these.
    std::optional<std::set<pid_t>> permittedActivationProcessIDs;
    // Activate the target again at every frontmost poll.
    bool reactivateWhileWaiting = true;
    // The caller's own last-moment check; a reason ends the paste with it. It runs on the
    // blocking executor beside the port reads of the step it guards, so it may read
    // accessibility but must not touch main-thread state.
    std::function<std::optional<SelectionApplyFailureReason>()> validateImmediatelyBeforeMutation;
    // Asked on the blocking executor once the target is in front, when there is no
    // `selectionContext`: where the text is to go as the target shows it then (its focused field
    // and caret), so that the write is checked and read back there. A window behind another shows
    // no focused field, so this cannot be read earlier. None: a plain paste at the caret.
    std::function<std::optional<SelectionApplyContext>()> destinationOnceInFront;
    // `text` is the whole selection of `selectionContext` rewritten: only the stretch it changes
    // is selected and written, everything around it left as the application holds it, and a
    // change that would take an object, a document's line break or formatting with it is refused
    // before anything is written (never with the copy fallback).
    bool writesOnlyTheChange = false;
};

// The verified paste as a flow awaits it (PasteController::paste in the program).
using VerifiedPaste = std::function<Task<PasteOutcome>(PasteRequest request)>;

// Every delay of a paste, in seconds. Desktop tests shorten the clipboard restore.
struct PasteTimings {
    double settleDelay = 0.25;
    double frontmostDeadline = 1.2;
    double frontmostPollInterval = 0.08;
    int restoreAttempts = 8;
    double restorePollInterval = 0.08;
    double valueConfirmationInterval = 0.05;
    int valueConfirmationAttempts = 3;
    // The read-backs after Ctrl+V: the first at once, then one every interval; the last comes
    // 0.32 s after the keys.
    double pasteVerificationInterval = 0.08;
    int pasteVerificationAttempts = 5;
    double clipboardRestoreDelay = 10.0;
};

class PasteController {
public:
    struct Ports {
        Accessibility& accessibility;
        Workspace& workspace;
        Pasteboard& clipboard; // the general pasteboard
        KeySynth& keys;
    };

    // One per process: the clipboard restores of every paste are kept here. `main` and
    // `blocking` must outlive the controller, and the controller every paste it started.
    PasteController(Ports ports, MainThread& main, Executor& blocking, PasteTimings timings = {});
    ~PasteController();
    PasteController(const PasteController&) = delete;
    PasteController& operator=(const PasteController&) = delete;

    // The verified paste, awaited by a task on the main thread. Ends with CancellationError,
    // reporting nothing, once the request's cancellation token is set (putting the clipboard
    // back as a finished paste would).
    Task<PasteOutcome> paste(PasteRequest request);
    // The same, started from the main thread outside a task; returns at once. `completion` runs
    // on the main thread at most once, in a task of its own, and never after a cancellation.
    void copyAndPaste(PasteRequest request, std::function<void(PasteOutcome)> completion);

    // Brings the target to the front and sends Ctrl+Z: true when the shortcut was posted to the
    // frontmost target. Awaited by a task on the main thread.
    Task<bool> undo(std::optional<RunningApplication> target);
    // The same, started outside a task; the completion runs exactly once on the main thread.
    void sendUndo(std::optional<RunningApplication> target, std::function<void(bool)> completion);

    // Waits until the workspace reports `target` in front: true when it is, false when it quit,
    // the frontmost application left `permittedProcessIDs`, or `deadline` (the main executor's
    // clock) passed. Ends with CancellationError once `token` is cancelled. Main thread.
    Task<bool> waitForFront(RunningApplication target, Executor::TimePoint deadline,
                            std::shared_ptr<PasteCancellationToken> token,
                            std::optional<std::set<pid_t>> permittedProcessIDs,
                            bool reactivateWhileWaiting);
    // The same, started outside a task: no answer at all once `token` is cancelled.
    void waitUntilFrontmost(RunningApplication target, Executor::TimePoint deadline,
                            std::shared_ptr<PasteCancellationToken> token,
                            std::optional<std::set<pid_t>> permittedProcessIDs,
                            bool reactivateWhileWaiting, std::function<void(bool)> completion);

    // Puts back every saved clipboard whose paste text is still on the clipboard, so a
    // clipboard manager saving at exit keeps the user's content. Blocks on the clipboard: call it
    // on the blocking executor while quitting.
    void flushPendingClipboardRestores();
    std::size_t pendingClipboardRestoreCount() const;

private:
    struct Step;
    struct Attempt;

    // The steps of one paste, in the order they run.
    Task<PasteOutcome> write(Attempt& attempt);
    Task<PasteOutcome> follow(Attempt& attempt, const Step& found);
    // `requested`: the selection to wait for was asked for already.
    Task<Step> restoreSelection(Attempt& attempt, bool requested = false);
    Task<PasteOutcome> confirmValueReplacement(Attempt& attempt);
    Task<PasteOutcome> keptObjects(Attempt& attempt, PasteOutcome landed);
    Task<PasteOutcome> confirmPasteShortcut(Attempt& attempt);
    Task<PasteOutcome> fail(Attempt& attempt, SelectionApplyFailureReason reason);
    Task<void> putClipboardBackAfterCancel(Attempt& attempt, const Step& step);

    // A clipboard saved before our text went on it, to be put back while the clipboard still
    // holds our text (its change count is the one our write left).
    struct PendingRestore {
        std::vector<PasteboardItem> snapshot;
        std::int64_t expectedChangeCount = 0;
    };

    // Blocking. Saves the clipboard and puts `text` on it. When an earlier paste's text is still
    // there, that paste's saved clipboard (the user's) is taken over and its restore dropped.
    // Absent when the text could not be written.
    std::optional<std::uint64_t> replaceClipboard(const std::string& text);
    // Blocking. Puts the saved clipboard back when our text is still on the clipboard; forgets it
    // either way.
    void restoreClipboard(std::uint64_t id);
    // Forgets a saved clipboard without putting it back.
    void abandonClipboard(std::uint64_t id);
    void scheduleClipboardRestore(std::uint64_t id);
    static void writeSnapshot(Pasteboard& clipboard, const std::vector<PasteboardItem>& snapshot);

    // Blocking. The frontmost request and the activation of the desktop.
    void activate(pid_t pid);
    std::optional<pid_t> frontmostPid();
    bool postChord(std::uint32_t keyCode);

    void postAfter(double seconds, Executor::Work work);

    Ports ports_;
    MainThread& main_;
    Executor& blocking_;
    PasteTimings timings_;
    mutable std::mutex restoresMutex_;
    std::map<std::uint64_t, PendingRestore> pendingRestores_;
    std::uint64_t nextRestoreId_ = 1;
};

} // namespace murla
