/*
 * Translates a key press in two steps: the switch picks the key, then the held modifiers are added
 * one at a time, so combinations survive.
 */
#include "ui/review/RewritePreviewKeyEvent.hpp"

#include <QKeyEvent>

namespace murla::ui {

RewritePreviewKeyboardEvent rewritePreviewKeyboardEvent(const QKeyEvent& event) {
    RewritePreviewKeyboardEvent result;
    const Qt::KeyboardModifiers modifiers = event.modifiers();
    switch (event.key()) {
    case Qt::Key_Tab:
        result.key = RewritePreviewKey::tab;
        break;
    case Qt::Key_Backtab:
        // Qt reports Shift+Tab as its own key, with Shift still held (and added when not).
        result.key = RewritePreviewKey::tab;
        result.modifiers = result.modifiers | RewritePreviewModifier::shift;
        break;
    case Qt::Key_Space:
        result.key = RewritePreviewKey::space;
        break;
    case Qt::Key_C:
        result.key = RewritePreviewKey::c;
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        result.key = RewritePreviewKey::returnKey;
        break;
    case Qt::Key_Z:
        result.key = RewritePreviewKey::z;
        break;
    // Unlisted keys are still reported, with their modifiers, and left for the router to judge.
    default:
        result.key = RewritePreviewKey::other;
        break;
    }
    // Independent tests, not a chain, since several modifiers can be held: Ctrl+Shift+Z gives z
    // with both command and shift. For Backtab the shift flag may be set a second time, which
    // changes nothing.
    if (modifiers.testFlag(Qt::ControlModifier)) {
        result.modifiers = result.modifiers | RewritePreviewModifier::command;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        result.modifiers = result.modifiers | RewritePreviewModifier::shift;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        result.modifiers = result.modifiers | RewritePreviewModifier::option;
    }
    if (modifiers.testFlag(Qt::MetaModifier)) {
        result.modifiers = result.modifiers | RewritePreviewModifier::control;
    }
    return result;
}

} // namespace murla::ui
