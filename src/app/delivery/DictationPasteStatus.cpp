/*
 * Turns a paste outcome into the sentence shown to the user, choosing by its kind alone; the
 * reason is not consulted.
 */
#include "app/delivery/DictationPasteStatus.hpp"

namespace murla {

std::string dictationPasteStatusMessage(const PasteOutcome& outcome) {
    // Without a default, compilers that check enum switches can warn when a kind is added.
    switch (outcome.kind) {
    case PasteOutcome::Kind::pasteShortcutUnverified:
        return "Paste was sent, but Murla could not confirm the target text. Use the target app's "
               "Edit > Undo if needed.";
    case PasteOutcome::Kind::pasteUnavailable:
        return "Paste unavailable. Enable clipboard fallback in Privacy or use Copy.";
    case PasteOutcome::Kind::accessibilityValueReplaced:
        return "Dictation inserted. Undo may be available in the target app.";
    case PasteOutcome::Kind::accessibilityValueReplacementIndeterminate:
        return "Dictation may have been inserted. Murla did not paste it again.";
    case PasteOutcome::Kind::pasteShortcutSent:
        return "Dictation insertion confirmed. Undo may be available in the target app.";
    case PasteOutcome::Kind::copiedFallback:
        return "Dictation copied for manual paste.";
    }
    // Reached only for a value outside the listed kinds, which then reads like pasteUnavailable.
    return "Paste unavailable. Enable clipboard fallback in Privacy or use Copy.";
}

} // namespace murla
