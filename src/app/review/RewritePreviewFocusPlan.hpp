#pragma once

// Keyboard focus positions of the review and the order Tab and Shift-Tab walk through them.

#include "app/review/DiffPreviewDisplayStyle.hpp"

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

namespace murla {

struct RewritePreviewFocusTarget {
    enum class Kind { hunk, reject, done, copy, apply, undo };

    Kind kind = Kind::reject;
    // The changed hunk's id; always 0 for the other kinds, so equality is by kind and id.
    int hunkId = 0;

    static constexpr RewritePreviewFocusTarget hunk(int id) { return {Kind::hunk, id}; }
    static constexpr RewritePreviewFocusTarget reject() { return {Kind::reject, 0}; }
    static constexpr RewritePreviewFocusTarget done() { return {Kind::done, 0}; }
    static constexpr RewritePreviewFocusTarget copy() { return {Kind::copy, 0}; }
    static constexpr RewritePreviewFocusTarget apply() { return {Kind::apply, 0}; }
    static constexpr RewritePreviewFocusTarget undo() { return {Kind::undo, 0}; }

    bool operator==(const RewritePreviewFocusTarget&) const = default;
};

std::ostream& operator<<(std::ostream& stream, const RewritePreviewFocusTarget& target);

struct RewritePreviewFocusPlan {
    std::vector<RewritePreviewFocusTarget> targets;

    // The changed hunks (inline style only), then reject, copy and apply when Apply is allowed;
    // a preview without changes offers done and copy.
    static RewritePreviewFocusPlan review(const std::vector<int>& changedHunkIDs,
                                          DiffPreviewDisplayStyle displayStyle,
                                          bool hasSuggestedChanges, bool canApply);
    static RewritePreviewFocusPlan applied(bool canUndo);

    // The next target, wrapping at both ends; from no focus (or focus the plan no longer holds)
    // the first target forward and the last backward. None for an empty plan.
    std::optional<RewritePreviewFocusTarget>
    targetAfter(const std::optional<RewritePreviewFocusTarget>& current, bool movingBackward) const;

    bool contains(const RewritePreviewFocusTarget& target) const;

    bool operator==(const RewritePreviewFocusPlan&) const = default;
};

} // namespace murla

template <> struct std::hash<murla::RewritePreviewFocusTarget> {
    std::size_t operator()(const murla::RewritePreviewFocusTarget& target) const noexcept {
        return std::hash<int>{}(target.hunkId) * 8 + static_cast<std::size_t>(target.kind);
    }
};
