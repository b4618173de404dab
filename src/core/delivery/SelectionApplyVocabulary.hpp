#pragma once

// The words in which a write back into another application is planned and reported: how strictly
// the destination must still match, why an apply could not go ahead, and why a paste sent as a
// key shortcut could not be confirmed. The raw values are also the reason codes diagnostics
// record, so they never change.

#include "base/Enum.hpp"

#include <array>

namespace murla {

enum class SelectionApplyMode {
    // A selection that may be selected again in its own element before the write.
    restorableSelection,
    // An exact place that must still be focused and selected as recorded; an empty original
    // text there is an insertion point.
    exactDestination,
};

enum class SelectionApplyFailureReason {
    accessibilityUnavailable,
    targetUnavailable,
    targetMismatch,
    activationTimedOut,
    selectionContextMissing,
    focusedElementUnavailable,
    focusedElementProcessMismatch,
    selectedTextUnavailable,
    selectedTextMismatch,
    selectedRangeUnavailable,
    selectedRangeMismatch,
    pasteEventUnavailable,
    selectionRestoreFailed,
    targetFocusLost,
    selectionVerificationFailed,
    documentMismatch,
    sensitiveContentBlocked,
    accessibilityValueWriteIndeterminate,
    pasteResultUnverified,
    // The change would drop, move or add an object the text holds (an image, a field, a link or
    // a paragraph held as an object), or write across one.
    changeLosesObject,
    // The change reaches across a line or paragraph break of a document.
    changeCrossesLineBreak,
    // The change reaches across a change of formatting (bold, italic, underline, font) or a
    // link's edge.
    changeCrossesFormatting,
};

template <> struct EnumTable<SelectionApplyFailureReason> {
    using R = SelectionApplyFailureReason;
    static constexpr std::array entries{
        EnumEntry{R::accessibilityUnavailable, "accessibility_unavailable"},
        EnumEntry{R::targetUnavailable, "target_unavailable"},
        EnumEntry{R::targetMismatch, "target_mismatch"},
        EnumEntry{R::activationTimedOut, "activation_timed_out"},
        EnumEntry{R::selectionContextMissing, "selection_context_missing"},
        EnumEntry{R::focusedElementUnavailable, "focused_element_unavailable"},
        EnumEntry{R::focusedElementProcessMismatch, "focused_element_process_mismatch"},
        EnumEntry{R::selectedTextUnavailable, "selected_text_unavailable"},
        EnumEntry{R::selectedTextMismatch, "selected_text_mismatch"},
        EnumEntry{R::selectedRangeUnavailable, "selected_range_unavailable"},
        EnumEntry{R::selectedRangeMismatch, "selected_range_mismatch"},
        EnumEntry{R::pasteEventUnavailable, "paste_event_unavailable"},
        EnumEntry{R::selectionRestoreFailed, "selection_restore_failed"},
        EnumEntry{R::targetFocusLost, "target_focus_lost"},
        EnumEntry{R::selectionVerificationFailed, "selection_verification_failed"},
        EnumEntry{R::documentMismatch, "document_mismatch"},
        EnumEntry{R::sensitiveContentBlocked, "sensitive_content_blocked"},
        EnumEntry{R::accessibilityValueWriteIndeterminate,
                  "accessibility_value_write_indeterminate"},
        EnumEntry{R::pasteResultUnverified, "paste_result_unverified"},
        EnumEntry{R::changeLosesObject, "change_loses_object"},
        EnumEntry{R::changeCrossesLineBreak, "change_crosses_line_break"},
        EnumEntry{R::changeCrossesFormatting, "change_crosses_formatting"},
    };
};

// Why a paste sent as a key shortcut could not be confirmed by reading the target back.
enum class PasteShortcutVerificationFailure {
    unchanged,   // the value still equals the value before the paste
    conflicting, // the value is neither the old nor the expected one
    unavailable, // the value could not be observed
};

template <> struct EnumTable<PasteShortcutVerificationFailure> {
    using F = PasteShortcutVerificationFailure;
    static constexpr std::array entries{
        EnumEntry{F::unchanged, "unchanged"},
        EnumEntry{F::conflicting, "conflicting"},
        EnumEntry{F::unavailable, "unavailable"},
    };
};

} // namespace murla
