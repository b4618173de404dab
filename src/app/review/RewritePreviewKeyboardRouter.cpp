/*
 * Turns a key press into exactly one route without changing any state; the caller carries the
 * route out. Each key's case checks the modifiers, the phase and, where needed, the focus plan or
 * focused target, and returns its route on success. A check that fails breaks out of the switch to
 * the shared ignore at the end. The stream operator prints routes as readable text.
 */
#include "app/review/RewritePreviewKeyboardRouter.hpp"

#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& stream, const RewritePreviewKeyboardRoute& route) {
    using Kind = RewritePreviewKeyboardRoute::Kind;
    switch (route.kind) {
    case Kind::moveFocus:
        stream << "moveFocus(";
        if (route.target) {
            stream << *route.target;
        }
        return stream << ")";
    case Kind::toggleHunk:
        return stream << "toggleHunk(" << route.hunkId << ")";
    case Kind::ignore:
        return stream << "ignore";
    case Kind::copy:
        return stream << "copy";
    case Kind::apply:
        return stream << "apply";
    case Kind::undo:
        return stream << "undo";
    }
    return stream;
}

namespace RewritePreviewKeyboardRouter {

RewritePreviewKeyboardRoute route(const RewritePreviewKeyboardEvent& event,
                                  const RewritePreviewKeyboardPhase& phase,
                                  const RewritePreviewFocusPlan& focusPlan,
                                  const std::optional<RewritePreviewFocusTarget>& focusedTarget) {
    using Phase = RewritePreviewKeyboardPhase::Kind;
    // Compares the whole bit set, so extra modifiers fail: command with shift is 1 | 2 = 3, which
    // differs from 1, and the key is ignored.
    const auto only = [&](RewritePreviewModifier modifier) {
        return event.modifiers == RewritePreviewModifiers(modifier);
    };
    const bool none = event.modifiers.isEmpty();

    switch (event.key) {
    case RewritePreviewKey::tab:
        if (phase.kind != Phase::applying && (none || only(RewritePreviewModifier::shift))) {
            // Past the check above, !none can only mean that shift alone is held, so it doubles as
            // the flag for Shift+Tab. A plan that returns no target leaves Tab ignored.
            if (auto next = focusPlan.targetAfter(focusedTarget, !none)) {
                return RewritePreviewKeyboardRoute::moveFocus(*next);
            }
        }
        break;
    case RewritePreviewKey::space:
        if (none && phase.kind == Phase::review && focusedTarget &&
            focusedTarget->kind == RewritePreviewFocusTarget::Kind::hunk) {
            return RewritePreviewKeyboardRoute::toggleHunk(focusedTarget->hunkId);
        }
        break;
    case RewritePreviewKey::c:
        if (only(RewritePreviewModifier::command) && phase.kind != Phase::applying) {
            return RewritePreviewKeyboardRoute::copy();
        }
        break;
    case RewritePreviewKey::returnKey:
        if (only(RewritePreviewModifier::command) && phase.kind == Phase::review &&
            focusPlan.contains(RewritePreviewFocusTarget::apply())) {
            return RewritePreviewKeyboardRoute::apply();
        }
        break;
    case RewritePreviewKey::z:
        // Comparing the whole phase tests the kind and canUndo together, so receipt(false) does
        // not match.
        if (only(RewritePreviewModifier::command) &&
            phase == RewritePreviewKeyboardPhase::receipt(true)) {
            return RewritePreviewKeyboardRoute::undo();
        }
        break;
    case RewritePreviewKey::other:
        break;
    }
    return RewritePreviewKeyboardRoute::ignore();
}

} // namespace RewritePreviewKeyboardRouter

} // namespace murla
