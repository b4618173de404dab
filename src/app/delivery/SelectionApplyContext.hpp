#pragma once

// Where text was selected, or where a dictation started, and the operations that write a result
// back there safely: is the destination still in place (resolve, verify), put the selection back
// (restore), write through the element's selected text with read-back (replace), and look later
// whether a write or a pasted shortcut landed (observe).
//
// Every operation reads and writes accessibility attributes only: no key events, no clipboard,
// no waiting or retrying (the verified paste does that). They block on the target application
// as long as its accessibility calls do, so they run on the blocking executor, never on the main
// thread. None throws; a failure reads as the result that says so.

#include "base/UTF16TextRange.hpp"
#include "core/delivery/SelectionApplyVocabulary.hpp"
#include "core/delivery/SelectionPasteVerificationCandidate.hpp"
#include "platform/Accessibility.hpp"
#include "platform/Workspace.hpp"

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace murla {

// The ports an apply works through.
struct DeliveryPorts {
    Accessibility& accessibility;
    Workspace& workspace;
};

enum class SelectionValueReplacementObservation { replaced, unchanged, conflicting, unavailable };

enum class SelectionPasteVerificationObservation { unchanged, conflicting, unavailable, verified };

struct SelectionApplyContext {
    // A value write that was made but not confirmed, kept to be observed again.
    struct PendingValueReplacement {
        // Present only when a verification candidate could be built before the write.
        std::optional<std::string> originalValue;
        std::optional<std::string> expectedValue;
        std::string originalText;
        std::string replacementText;
        UTF16TextRange originalRange;
        UTF16TextRange replacementRange;
        UTF16TextRange insertionPoint;

        bool operator==(const PendingValueReplacement&) const = default;
    };

    struct ReplacementAttempt {
        enum class Kind {
            replaced,      // confirmed by read-back; the caret is after the inserted text
            indeterminate, // written, not confirmed: observe `pending` later
            notAttempted,  // nothing was written
        };
        Kind kind = Kind::notAttempted;
        std::optional<PendingValueReplacement> pending;

        bool operator==(const ReplacementAttempt&) const = default;
    };

    struct Resolution;

    // The application that owned the selection; absent when captured without one.
    std::optional<pid_t> targetProcessID;
    AccessibleElement focusedElement;
    UTF16TextRange selectedRange; // UTF-16 units of the element's text
    std::string originalText;
    SelectionApplyMode mode = SelectionApplyMode::restorableSelection;

    // `application` is the running application that should own the element.
    Resolution resolvedForApply(DeliveryPorts ports,
                                const std::optional<RunningApplication>& application) const;
    bool verifyRestoredSelection(DeliveryPorts ports,
                                 const std::optional<RunningApplication>& application) const;
    // Focuses `element`, unless it lies inside what holds its window's focus, and selects the
    // recorded range in it again.
    bool restoreSelection(DeliveryPorts ports, const AccessibleElement& element) const;
    // Not attempted for an empty text, a selection that does not verify, or a paste-first
    // application; otherwise replaceSelectionByEditingValue.
    ReplacementAttempt replaceSelection(DeliveryPorts ports, std::string_view text,
                                        const std::optional<RunningApplication>& application) const;
    // replaceSelection for a caller that has just verified the selection itself, in the same
    // step: the selection is not asked for again.
    ReplacementAttempt
    replaceVerifiedSelection(DeliveryPorts ports, std::string_view text,
                             const std::optional<RunningApplication>& application) const;
    ReplacementAttempt replaceSelectionByEditingValue(DeliveryPorts ports,
                                                      std::string_view text) const;
    std::optional<SelectionPasteVerificationCandidate>
    pasteVerificationCandidate(DeliveryPorts ports, std::string_view replacementText,
                               const std::optional<RunningApplication>& application) const;
    SelectionValueReplacementObservation
    observeValueReplacement(DeliveryPorts ports, const PendingValueReplacement& pending,
                            const std::optional<RunningApplication>& application) const;
    SelectionPasteVerificationObservation
    observePasteVerification(DeliveryPorts ports,
                             const SelectionPasteVerificationCandidate& candidate,
                             const std::optional<RunningApplication>& application) const;

    bool operator==(const SelectionApplyContext&) const = default;
};

struct SelectionApplyContext::Resolution {
    enum class Kind {
        ready,        // in place: apply with `context`
        needsRestore, // not in place: restore with `context` (the original), then apply
        failed,
    };
    Kind kind = Kind::failed;
    // For ready and needsRestore: the original context, or one rebuilt on the element that now
    // shows the same selection.
    std::optional<SelectionApplyContext> context;
    std::optional<SelectionApplyFailureReason> reason; // for failed

    static Resolution ready(SelectionApplyContext context) {
        return {Kind::ready, std::move(context), std::nullopt};
    }
    static Resolution needsRestore(SelectionApplyContext context) {
        return {Kind::needsRestore, std::move(context), std::nullopt};
    }
    static Resolution failed(SelectionApplyFailureReason reason) {
        return {Kind::failed, std::nullopt, reason};
    }

    bool operator==(const Resolution&) const = default;
};

} // namespace murla
