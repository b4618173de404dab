#pragma once

// The review card of a proposed rewrite: the inputs it mirrors, and every text, count and enabled
// state it shows, decided here so the widget only draws them.

#include "app/review/DiffPreviewDisplayStyle.hpp"
#include "app/review/RewritePreviewBadge.hpp"
#include "app/review/RewritePreviewFocusPlan.hpp"
#include "app/review/RewritePreviewHunkAccessibilityCopy.hpp"
#include "core/rewrite/DiffEngine.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murla {

struct DiffPreviewInputs {
    // The captured selection as it was.
    std::string original;
    // The proposed text with the user's rejections applied.
    std::string revised;
    // "Corrected grammar", "Natural text" or "Translated text" on the rewrite surfaces.
    std::string title;
    DiffPreviewDisplayStyle displayStyle = DiffPreviewDisplayStyle::inlineDiff;
    // Only the "model" and "target" badges are shown.
    std::vector<RewritePreviewBadge> contextBadges;
    // Accepted with the rest; the card draws from the hunks.
    std::vector<DiffToken> tokens;
    std::vector<DiffHunk> hunks;
    std::set<int> rejectedHunkIDs;
    bool canApply = false;
    // The focus the caller steers to; none when it does not steer.
    std::optional<RewritePreviewFocusTarget> requestedFocus;

    bool operator==(const DiffPreviewInputs&) const = default;
};

// One toggle of the change strip.
struct DiffPreviewChip {
    DiffHunk hunk;
    int position = 1;
    bool rejected = false;
    // "arrow.uturn.backward" when rejected, else "checkmark".
    std::string systemImage;
    // "Reject change 2" / "Restore change 2".
    std::string toolTip;
    RewritePreviewHunkAccessibilityCopy accessibility;

    bool operator==(const DiffPreviewChip&) const = default;
};

struct DiffPreviewCard {
    bool hasSuggestedChanges = false;
    std::string headline;
    std::string summary;
    // "translate" for a translation, else "checkmark.seal.fill".
    std::string headerSystemImage;
    std::vector<RewritePreviewBadge> shownBadges;
    // Present only in the inline style with changes.
    std::vector<DiffPreviewChip> chips;
    bool showsChangeStrip = false;
    // The content scrolls past this height.
    double contentMaxHeight = 176;
    // The hunk the text underlines: the requested focus when it is a hunk.
    std::optional<int> focusedHunkID;
    // "Reject" (with changes) or "Done".
    std::string dismissTitle;
    RewritePreviewFocusTarget dismissTarget = RewritePreviewFocusTarget::reject();
    bool showsApply = false;
    std::string applyTitle;
    bool applyEnabled = false;
    std::string applyToolTip;

    static DiffPreviewCard make(const DiffPreviewInputs& inputs);

    bool operator==(const DiffPreviewCard&) const = default;
};

} // namespace murla
