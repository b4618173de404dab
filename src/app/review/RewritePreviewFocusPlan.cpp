/*
 * Builds the list of focus targets for a preview or an applied rewrite and steps through it for
 * Tab and Shift-Tab. The order in the vector is the walking order. A plan doesn't hold the current
 * focus: the caller passes it to targetAfter and keeps the answer. When hunks or permissions
 * change, the caller builds a new plan, and a focus missing from it restarts at an end.
 */
#include "app/review/RewritePreviewFocusPlan.hpp"

#include <algorithm>
#include <ostream>

namespace murla {

std::ostream& operator<<(std::ostream& stream, const RewritePreviewFocusTarget& target) {
    using Kind = RewritePreviewFocusTarget::Kind;
    switch (target.kind) {
    case Kind::hunk:
        return stream << "hunk(" << target.hunkId << ")";
    case Kind::reject:
        return stream << "reject";
    case Kind::done:
        return stream << "done";
    case Kind::copy:
        return stream << "copy";
    case Kind::apply:
        return stream << "apply";
    case Kind::undo:
        return stream << "undo";
    }
    return stream;
}

RewritePreviewFocusPlan RewritePreviewFocusPlan::review(const std::vector<int>& changedHunkIDs,
                                                        DiffPreviewDisplayStyle displayStyle,
                                                        bool hasSuggestedChanges, bool canApply) {
    RewritePreviewFocusPlan plan;
    // The other styles have no change chips, so a hunk target there would send focus to something
    // that isn't shown.
    if (displayStyle == DiffPreviewDisplayStyle::inlineDiff) {
        for (int id : changedHunkIDs) {
            plan.targets.push_back(RewritePreviewFocusTarget::hunk(id));
        }
    }
    if (hasSuggestedChanges) {
        plan.targets.push_back(RewritePreviewFocusTarget::reject());
        plan.targets.push_back(RewritePreviewFocusTarget::copy());
        // Leaving Apply out makes Tab skip it: without it the walk goes from copy back to the
        // first target.
        if (canApply) {
            plan.targets.push_back(RewritePreviewFocusTarget::apply());
        }
    } else {
        plan.targets.push_back(RewritePreviewFocusTarget::done());
        plan.targets.push_back(RewritePreviewFocusTarget::copy());
    }
    return plan;
}

RewritePreviewFocusPlan RewritePreviewFocusPlan::applied(bool canUndo) {
    RewritePreviewFocusPlan plan{
        {RewritePreviewFocusTarget::done(), RewritePreviewFocusTarget::copy()}};
    if (canUndo) {
        plan.targets.push_back(RewritePreviewFocusTarget::undo());
    }
    return plan;
}

std::optional<RewritePreviewFocusTarget>
RewritePreviewFocusPlan::targetAfter(const std::optional<RewritePreviewFocusTarget>& current,
                                     bool movingBackward) const {
    // Guards the modulo by zero and the front and back calls below, which are undefined on an
    // empty vector.
    if (targets.empty()) {
        return std::nullopt;
    }
    // Signed on purpose, as i - 1 is -1 at the first target. With three targets, backward from 0
    // gives (0 - 1 + 3) % 3 = 2, and forward from 2 gives 3 % 3 = 0.
    const auto n = static_cast<std::ptrdiff_t>(targets.size());
    if (current) {
        // Finds the first equal target, so hunk ids must be unique within a plan; with a repeated
        // one, the forward walk would keep returning to its first place.
        const auto found = std::find(targets.begin(), targets.end(), *current);
        if (found != targets.end()) {
            const auto i = found - targets.begin();
            return targets[static_cast<std::size_t>(movingBackward ? (i - 1 + n) % n
                                                                   : (i + 1) % n)];
        }
    }
    return movingBackward ? targets.back() : targets.front();
}

bool RewritePreviewFocusPlan::contains(const RewritePreviewFocusTarget& target) const {
    return std::find(targets.begin(), targets.end(), target) != targets.end();
}

} // namespace murla
