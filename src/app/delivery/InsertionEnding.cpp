/*
 * Maps the outcome of a dictation insertion or of a paste onto one shared ending by its kind, then
 * renders that ending as a single log line.
 */
#include "app/delivery/InsertionEnding.hpp"

namespace murla {

InsertionEnding InsertionEnding::of(const DictationInsertionOutcome& outcome) {
    switch (outcome.kind) {
    case DictationInsertionOutcome::Kind::confirmed:
        return {Kind::inserted, std::nullopt, {}};
    case DictationInsertionOutcome::Kind::indeterminate:
        return {Kind::unverified, std::nullopt, {}};
    // Deferred is the one kind whose detail is carried over; the other two drop it.
    case DictationInsertionOutcome::Kind::deferred:
        break;
    }
    // A deferral that names no reason counts as fieldChanged, so a held ending is never logged
    // with "none".
    InsertionEnding ending = held(std::string(
        rawValue(outcome.deferReason.value_or(DictationInsertionDeferReason::fieldChanged))));
    ending.detail = outcome.detail;
    return ending;
}

InsertionEnding InsertionEnding::of(const PasteOutcome& outcome) {
    using K = PasteOutcome::Kind;
    switch (outcome.kind) {
    // The paste controller reports pasteShortcutSent only once a read-back verified the text, so
    // it ranks with a confirmed value replacement.
    case K::accessibilityValueReplaced:
    case K::pasteShortcutSent:
        return {Kind::inserted, std::nullopt, {}};
    case K::accessibilityValueReplacementIndeterminate:
        return {Kind::unverified, std::nullopt, {}};
    case K::pasteShortcutUnverified:
        return {Kind::unverified,
                std::string(rawValue(outcome.verificationFailure.value_or(
                    PasteShortcutVerificationFailure::unavailable))),
                {}};
    case K::copiedFallback:
        return {Kind::copiedToClipboard, std::nullopt, {}};
    case K::pasteUnavailable:
        break;
    }
    return failedBecause(std::string(
        rawValue(outcome.reason.value_or(SelectionApplyFailureReason::targetUnavailable))));
}

std::string InsertionEnding::logLine(std::string_view flow) const {
    // A copied fallback in flow "paste" gives "paste ended outcome=copied_to_clipboard
    // reason=none", with no trailing space.
    std::string line(flow);
    line += " ended outcome=";
    line += rawValue(kind);
    line += " reason=";
    line += reason ? std::string_view(*reason) : std::string_view("none");
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    return line;
}

} // namespace murla
