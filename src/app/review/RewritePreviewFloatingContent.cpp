/*
 * Decides what the floating review panel shows and words its undo countdown. Make reads a snapshot
 * of the inputs and fills a fresh content value, so it can be called again on each change. Header
 * and status are set apart from the kind, which comes from a chain of conditions where the first
 * match wins.
 */
#include "app/review/RewritePreviewFloatingContent.hpp"

#include <cmath>

namespace murla {

RewritePreviewFloatingContent
RewritePreviewFloatingContent::make(const RewritePreviewFloatingInputs& inputs) {
    using Loop = RewritePreviewFloatingInputs::Loop;
    RewritePreviewFloatingContent content;
    const Loop loop = inputs.loop;
    content.showsHeader = loop != Loop::preview;
    content.headerAppName = !inputs.selectedTextTargetAppName.empty()
                                ? inputs.selectedTextTargetAppName
                            : !inputs.previousAppName.empty() ? inputs.previousAppName
                                                              : "Ready";
    content.showsStatus = !inputs.statusMessage.empty();
    // Order matters: a receipt needs both the record and the applied state, and a pending undo
    // then outranks preview and applying. A receipt left over in another state is passed by.
    if (inputs.appliedRewriteReceipt && loop == Loop::applied) {
        content.kind = Kind::receipt;
        content.confirmationText =
            "The accepted text was applied in " + inputs.appliedRewriteReceipt->targetAppName + ".";
    } else if (inputs.pendingUndoAppName) {
        content.kind = Kind::appliedSummary;
        content.confirmationText =
            "Undo restores the previous text in " + *inputs.pendingUndoAppName + ".";
        content.summaryCopyEnabled = !inputs.proposedText.empty();
    } else if (loop == Loop::preview) {
        content.kind = Kind::review;
    } else if (loop == Loop::applying) {
        content.kind = Kind::applying;
    } else {
        content.kind = Kind::empty;
    }
    return content;
}

std::string rewritePreviewTitle(WritingActionKind kind) {
    switch (kind) {
    case WritingActionKind::edit:
        return "Corrected grammar";
    case WritingActionKind::native:
        return "Natural text";
    case WritingActionKind::translate:
        return "Translated text";
    }
    return {};
}

long long undoSecondsRemaining(std::chrono::system_clock::time_point now,
                               std::chrono::system_clock::time_point undoExpiresAt) {
    // Also keeps the result from going negative, as the rounding below assumes a positive
    // remainder.
    if (undoExpiresAt <= now) {
        return 0;
    }
    const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(undoExpiresAt - now);
    const auto second = std::chrono::nanoseconds(std::chrono::seconds(1));
    // Adding one nanosecond less than a second rounds up: 9.1 seconds left gives 10, exactly 9
    // gives 9, and a single nanosecond still gives 1.
    return (left + second - std::chrono::nanoseconds(1)) / second;
}

std::string undoCountdownTitle(long long seconds) {
    return "Undo (" + std::to_string(seconds) + "s)";
}

} // namespace murla
