/*
 * Decides the diff preview card's texts, chips and buttons from the hunks, the rejected IDs, the
 * display style and the title. make first gathers the changed hunks and counts those not rejected,
 * and most of the later choices rest on those two results and the style. The inputs are only read,
 * so a rejection or restoration shows once the card is made again.
 */
#include "app/review/DiffPreviewCard.hpp"

#include <algorithm>

namespace murla {

namespace {

// make recognises a translation by comparing the title with this exact text, so rewording the
// title elsewhere would lose the translation headline, summary and icon.
constexpr std::string_view kTranslatedTitle = "Translated text";

std::string editCount(std::size_t count) {
    return count == 1 ? "1 edit" : std::to_string(count) + " edits";
}

} // namespace

DiffPreviewCard DiffPreviewCard::make(const DiffPreviewInputs& inputs) {
    DiffPreviewCard card;
    const auto style = inputs.displayStyle;
    const bool translation = inputs.title == kTranslatedTitle;

    // These point into inputs.hunks and are used only within this call; each chip takes its own
    // copy of the hunk.
    std::vector<const DiffHunk*> changed;
    for (const auto& hunk : inputs.hunks) {
        if (hunk.isChanged()) {
            changed.push_back(&hunk);
        }
    }
    // Counting over the changed hunks means a rejected ID that matches none of them has no effect.
    const std::size_t accepted = static_cast<std::size_t>(
        std::count_if(changed.begin(), changed.end(), [&](const DiffHunk* hunk) {
            return inputs.rejectedHunkIDs.count(hunk->id) == 0;
        }));
    card.hasSuggestedChanges = !changed.empty();

    if (card.hasSuggestedChanges) {
        card.headline = inputs.title;
    } else if (style == DiffPreviewDisplayStyle::replacement && translation) {
        card.headline = "Translation unchanged";
    } else {
        card.headline = "Looks good";
    }

    // The order matters: the two whole-text styles are settled before the counts, so rejections do
    // not alter their summary. For inline diffs, three changes with one rejected give "2 of 3
    // edits", and with none rejected "3 edits".
    if (!card.hasSuggestedChanges) {
        card.summary = style == DiffPreviewDisplayStyle::replacement && translation
                           ? "No translation"
                           : "No edits";
    } else if (style == DiffPreviewDisplayStyle::comparison) {
        card.summary = "Broad rewrite";
    } else if (style == DiffPreviewDisplayStyle::replacement) {
        card.summary = "New version";
    } else if (accepted == 0) {
        card.summary = "No edits selected";
    } else if (accepted == changed.size()) {
        card.summary = editCount(accepted);
    } else {
        card.summary =
            std::to_string(accepted) + " of " + std::to_string(changed.size()) + " edits";
    }

    card.headerSystemImage = translation ? "translate" : "checkmark.seal.fill";
    for (const auto& badge : inputs.contextBadges) {
        if (badge.id == "model" || badge.id == "target") {
            card.shownBadges.push_back(badge);
        }
    }

    card.showsChangeStrip =
        card.hasSuggestedChanges && style == DiffPreviewDisplayStyle::inlineDiff;
    if (card.showsChangeStrip) {
        const int count = static_cast<int>(changed.size());
        for (int i = 0; i < count; ++i) {
            const DiffHunk& hunk = *changed[static_cast<std::size_t>(i)];
            DiffPreviewChip chip;
            chip.hunk = hunk;
            // Positions start at 1 and count changed hunks only, so unchanged text between two
            // edits leaves no gap in the numbering.
            chip.position = i + 1;
            chip.rejected = inputs.rejectedHunkIDs.count(hunk.id) > 0;
            chip.systemImage = chip.rejected ? "arrow.uturn.backward" : "checkmark";
            chip.toolTip =
                (chip.rejected ? "Restore change " : "Reject change ") + std::to_string(i + 1);
            chip.accessibility = {i + 1, count, chip.rejected, hunk.originalText(),
                                  hunk.revisedText()};
            card.chips.push_back(std::move(chip));
        }
    }

    card.contentMaxHeight = style == DiffPreviewDisplayStyle::comparison ? 340 : 176;
    // A requested focus on something other than a hunk, such as a button, is not recorded here.
    if (inputs.requestedFocus &&
        inputs.requestedFocus->kind == RewritePreviewFocusTarget::Kind::hunk) {
        card.focusedHunkID = inputs.requestedFocus->hunkId;
    }

    if (card.hasSuggestedChanges) {
        card.dismissTitle = "Reject";
        card.dismissTarget = RewritePreviewFocusTarget::reject();
        card.showsApply = true;
        // Only the comparison style has a fixed title; the others name the accepted count, which
        // is 0 when every change is rejected.
        card.applyTitle = style == DiffPreviewDisplayStyle::comparison ? "Apply rewrite"
                          : accepted == 1                              ? "Apply 1 edit"
                                          : "Apply " + std::to_string(accepted) + " edits";
        // An accepted hunk is not enough: the revised text must also differ from the original, so
        // an apply that would change nothing stays disabled.
        card.applyEnabled = accepted > 0 && inputs.revised != inputs.original && inputs.canApply;
        card.applyToolTip = inputs.canApply ? "Accept" : "Use Copy, then paste manually.";
    } else {
        card.dismissTitle = "Done";
        card.dismissTarget = RewritePreviewFocusTarget::done();
    }
    return card;
}

} // namespace murla
