#pragma once

// What a key pressed in the review panel means: the phase the panel is in, the key as the panel
// understands it, and the one action it maps to.

#include "app/review/RewritePreviewFocusPlan.hpp"

#include <cstdint>
#include <iosfwd>
#include <optional>

namespace murla {

struct RewritePreviewKeyboardPhase {
    enum class Kind { receipt, review, applying };

    Kind kind = Kind::review;
    // Receipt only: whether the applied change can still be undone.
    bool canUndo = false;

    static constexpr RewritePreviewKeyboardPhase receipt(bool canUndo) {
        return {Kind::receipt, canUndo};
    }
    static constexpr RewritePreviewKeyboardPhase review() { return {Kind::review, false}; }
    static constexpr RewritePreviewKeyboardPhase applying() { return {Kind::applying, false}; }

    bool operator==(const RewritePreviewKeyboardPhase&) const = default;
};

enum class RewritePreviewKey { tab, space, c, returnKey, z, other };

// Bit set of the modifiers held with a key.
enum class RewritePreviewModifier : std::uint8_t {
    command = 1,
    shift = 2,
    option = 4,
    control = 8
};

struct RewritePreviewModifiers {
    std::uint8_t bits = 0;

    constexpr RewritePreviewModifiers() = default;
    constexpr RewritePreviewModifiers(RewritePreviewModifier modifier)
        : bits(static_cast<std::uint8_t>(modifier)) {}

    constexpr bool has(RewritePreviewModifier modifier) const {
        return (bits & static_cast<std::uint8_t>(modifier)) != 0;
    }
    constexpr bool isEmpty() const { return bits == 0; }
    constexpr RewritePreviewModifiers operator|(RewritePreviewModifiers other) const {
        RewritePreviewModifiers result;
        result.bits = static_cast<std::uint8_t>(bits | other.bits);
        return result;
    }

    bool operator==(const RewritePreviewModifiers&) const = default;
};

constexpr RewritePreviewModifiers operator|(RewritePreviewModifier a, RewritePreviewModifier b) {
    return RewritePreviewModifiers(a) | RewritePreviewModifiers(b);
}

struct RewritePreviewKeyboardEvent {
    RewritePreviewKey key = RewritePreviewKey::other;
    RewritePreviewModifiers modifiers;

    bool operator==(const RewritePreviewKeyboardEvent&) const = default;
};

struct RewritePreviewKeyboardRoute {
    enum class Kind { moveFocus, toggleHunk, ignore, copy, apply, undo };

    Kind kind = Kind::ignore;
    // moveFocus only.
    std::optional<RewritePreviewFocusTarget> target;
    // toggleHunk only.
    int hunkId = 0;

    static RewritePreviewKeyboardRoute moveFocus(RewritePreviewFocusTarget target) {
        return {Kind::moveFocus, target, 0};
    }
    static RewritePreviewKeyboardRoute toggleHunk(int id) { return {Kind::toggleHunk, {}, id}; }
    static RewritePreviewKeyboardRoute ignore() { return {Kind::ignore, {}, 0}; }
    static RewritePreviewKeyboardRoute copy() { return {Kind::copy, {}, 0}; }
    static RewritePreviewKeyboardRoute apply() { return {Kind::apply, {}, 0}; }
    static RewritePreviewKeyboardRoute undo() { return {Kind::undo, {}, 0}; }

    bool operator==(const RewritePreviewKeyboardRoute&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const RewritePreviewKeyboardRoute& route);

namespace RewritePreviewKeyboardRouter {

// Tab/Shift-Tab move focus outside `applying`; Space toggles a focused hunk in review; Ctrl+C
// copies outside `applying`; Ctrl+Return applies when the plan offers Apply; Ctrl+Z undoes on a
// receipt whose undo is open. Every other combination is ignored (it reaches the controls).
RewritePreviewKeyboardRoute route(const RewritePreviewKeyboardEvent& event,
                                  const RewritePreviewKeyboardPhase& phase,
                                  const RewritePreviewFocusPlan& focusPlan,
                                  const std::optional<RewritePreviewFocusTarget>& focusedTarget);

} // namespace RewritePreviewKeyboardRouter

} // namespace murla
