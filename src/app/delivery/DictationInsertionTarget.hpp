#pragma once

// Where a dictation started, frozen at its first hot-key press: the application, its focused text
// element, the caret or selection there, the selected text and the identity of the document
// shown. When the text is ready, `insert` looks again, hands the focus back only when that is
// safe, and writes through the verified paste, which checks the whole target once more right
// before it changes anything. Nothing here ever writes into another field, another document or a
// moved caret: such a text is deferred for Paste and Copy with the reason.
//
// Capture, observation and the last-moment check talk to the accessibility bus and block: they
// run on the blocking executor. `insert` runs on the main thread and hops for them itself.

#include "app/delivery/DictationInsertionOutcome.hpp"
#include "app/delivery/PasteController.hpp"
#include "app/delivery/SelectionApplyContext.hpp"
#include "base/async/Executor.hpp"
#include "base/async/Task.hpp"
#include "core/delivery/DictationInsertionDecision.hpp"
#include "platform/Accessibility.hpp"
#include "platform/Workspace.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murla {

// What an insertion works with. The references outlive every insertion (the composition root's
// ports and executors).
struct DictationInsertionContext {
    Accessibility& accessibility;
    Workspace& workspace;
    Executor& blocking;
    // The verified paste (PasteController::paste in the program); its requests carry no
    // cancellation token.
    VerifiedPaste paste;
    // Main thread. Whether one of our own windows has the keyboard focus and is the launcher
    // window (the popover) that is hidden before another window takes over. Empty: none is.
    std::function<bool()> launcherWindowIsKey;
    // Main thread. Hides the launcher window when it is still the focused window; false when it
    // no longer is (another of our windows took over, or none has the focus).
    std::function<bool()> hideLauncherWindow;
};

struct DictationInsertionTarget {
    using InsertionOutcome = DictationInsertionOutcome;

    RunningApplication app;
    // The application's name, else "target app".
    std::string appName;
    DictationInsertionTargetIdentity identity;
    AccessibleElement focusedElement;
    // The selected text at capture; empty for a caret.
    std::string originalText;

    bool operator==(const DictationInsertionTarget&) const = default;

    // Blocking. The focused text element of `targetApp` with its caret or selection; none when
    // accessibility is off, the application has quit, no element of that process has the focus,
    // the range or the document cannot be read, the selected text is not what the range says,
    // or the sensitive-content guard refuses. Never throws.
    // A dictation's press refuses an element that says it takes no text (a terminal's screen can
    // still show the focus at a press that comes early); the popover's Paste keeps it, so that its
    // read-back can say nothing landed.
    enum class ReadOnlyElement { noTarget, target };
    static std::optional<DictationInsertionTarget>
    capture(DeliveryPorts ports, const std::optional<RunningApplication>& targetApp,
            ReadOnlyElement readOnly = ReadOnlyElement::noTarget);

    // Blocking. What is focused now, compared against this target by the decision table.
    DictationInsertionTargetObservation currentObservation(DeliveryPorts ports) const;
    // Blocking. The verified paste asks this right before it writes: none to go ahead.
    std::optional<SelectionApplyFailureReason> pasteValidationFailure(DeliveryPorts ports) const;

    // Main thread. Writes `text` where the dictation started, or says why it did not; never
    // throws. Called at most once per finished text.
    Task<InsertionOutcome> insert(std::string text,
                                  std::shared_ptr<const DictationInsertionContext> context) const;

    // The caret or selection captured, as the exact place a paste must write to.
    SelectionApplyContext destination() const;
    // The verified paste's outcome as an insertion outcome.
    static InsertionOutcome outcomeOf(const PasteOutcome& outcome);

    // Blocking readers. The caret or selection in UTF-16 units (none when unreadable or
    // negative); the document shown, from the element's and its window's document, the window's
    // identifier and title (none without any of them).
    static std::optional<DictationTextRange> selectedRange(Accessibility& accessibility,
                                                           const AccessibleElement& element);
    static std::optional<std::string> documentIdentity(Accessibility& accessibility,
                                                       const AccessibleElement& element);

private:
    // The bodies of capture(), currentObservation() and pasteValidationFailure(), each run
    // inside one visit to the accessibility layer.
    static std::optional<DictationInsertionTarget>
    readTarget(DeliveryPorts ports, const std::optional<RunningApplication>& targetApp,
               ReadOnlyElement readOnly);
    DictationInsertionTargetObservation observe(DeliveryPorts ports) const;
    std::optional<SelectionApplyFailureReason> validationFailure(DeliveryPorts ports) const;
};

} // namespace murla
