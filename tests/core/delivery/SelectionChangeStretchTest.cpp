/*
 * Checks how a revision is narrowed to the smallest run of words that has to be written, and when
 * the write is refused instead. The planner gets the original and revised text, the selection's
 * place in its element and, if known, the element's structure. It answers with a stretch or a
 * refusal: a stretch must not cross a formatting or link edge, lose or move an embedded object, or
 * span a line break in a rich document.
 */
#include "core/delivery/SelectionChangeStretch.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

using R = SelectionApplyFailureReason;
using Structure = AccessibleTextStructure;

// Three bytes in UTF-8 but a single UTF-16 unit, so "teh cat " + kObject + " sat" has length 13.
const std::string kObject = "\xEF\xBF\xBC"; // U+FFFC

struct StretchCase {
    const char* name;
    std::string original;
    std::string revised;
    UTF16TextRange selection; // in the element
    std::optional<Structure> structure;
    // The stretch expected, or the refusal.
    std::optional<SelectionChangeStretch> stretch;
    // Each row sets exactly one of stretch and refusal, and both are compared, so a plan that
    // filled in both would fail.
    std::optional<R> refusal;
};

// Boundaries are the offsets where formatting changes, counted from the start of the element and
// not of the selection.
Structure formattingAt(std::vector<std::int64_t> boundaries) {
    Structure structure;
    structure.formattingBoundaries = std::move(boundaries);
    structure.formatted = true;
    return structure;
}

// Only the document flag is set, so that line breaks are the one thing that can cause a refusal.
Structure richDocument() {
    Structure structure;
    structure.richDocument = true;
    return structure;
}

Structure linkOver(UTF16TextRange link) {
    Structure structure;
    structure.links = {link};
    return structure;
}

Structure imageAt(std::int64_t offset) {
    Structure structure;
    structure.objects = {{offset, false}};
    return structure;
}

TEST(SelectionChangeStretchPlanner, WritesOnlyTheChangedWordsOrRefusesWhatWouldBeLost) {
    const std::string bold = "teh cat sat on the bold mat"; // "bold" is 19..23
    // Stretch offsets count from the selection's start, structure offsets from the element's. With
    // the selection at 10, boundary 18 falls at 8 in the text, right where the stretch {8, 4}
    // begins. A boundary on a stretch's edge is allowed, one inside it is not: changing "bold"
    // alone covers 19 to 23 and passes, while changing "teh" and "mat" spans both boundaries and
    // is refused. An insertion borrows its unchanged neighbour, so adding "big " replaces "the "
    // with "the big ". An added object is refused even when no structure is known.
    const std::vector<StretchCase> cases{
        {"one word",
         "teh cat sat on teh mat",
         "the cat sat on teh mat",
         {0, 22},
         std::nullopt,
         SelectionChangeStretch{{0, 3}, "teh", "the"},
         std::nullopt},
        {"from the first change to the last",
         "teh cat sat on teh mat",
         "the cat sat on the mat",
         {0, 22},
         std::nullopt,
         SelectionChangeStretch{{0, 18}, "teh cat sat on teh", "the cat sat on the"},
         std::nullopt},
        {"every word changed: the whole selection",
         "teh",
         "the",
         {5, 3},
         std::nullopt,
         SelectionChangeStretch{{0, 3}, "teh", "the"},
         std::nullopt},
        {"nothing changed: the whole selection",
         "the cat",
         "the cat",
         {0, 7},
         std::nullopt,
         SelectionChangeStretch{{0, 7}, "the cat", "the cat"},
         std::nullopt},
        {"a change before a bold word",
         bold,
         "the cat sat on the bold mat",
         {0, 27},
         formattingAt({19, 23}),
         SelectionChangeStretch{{0, 3}, "teh", "the"},
         std::nullopt},
        {"a change of the bold word alone",
         bold,
         "teh cat sat on the BOLD mat",
         {0, 27},
         formattingAt({19, 23}),
         SelectionChangeStretch{{19, 4}, "bold", "BOLD"},
         std::nullopt},
        {"a change across the bold word",
         bold,
         "the cat sat on the bold hat",
         {0, 27},
         formattingAt({19, 23}),
         std::nullopt,
         R::changeCrossesFormatting},
        {"formatting offsets are the element's",
         "teh cat bold",
         "teh cat BOLD",
         {10, 12},
         formattingAt({18}),
         SelectionChangeStretch{{8, 4}, "bold", "BOLD"},
         std::nullopt},
        {"a change across a link's edge",
         "see teh docs now",
         "see the docs",
         {0, 16},
         linkOver({8, 4}),
         std::nullopt,
         R::changeCrossesFormatting},
        {"an object kept beside the change",
         "teh cat " + kObject + " sat",
         "the cat " + kObject + " sat",
         {0, 13},
         imageAt(8),
         SelectionChangeStretch{{0, 3}, "teh", "the"},
         std::nullopt},
        {"an object dropped",
         "teh cat " + kObject + " sat",
         "the cat sat",
         {0, 13},
         imageAt(8),
         std::nullopt,
         R::changeLosesObject},
        {"an object moved",
         "teh " + kObject + " cat",
         kObject + " the cat",
         {0, 9},
         imageAt(4),
         std::nullopt,
         R::changeLosesObject},
        {"an object added",
         "teh cat",
         "the " + kObject + " cat",
         {0, 7},
         std::nullopt,
         std::nullopt,
         R::changeLosesObject},
        {"changes on both sides of an object",
         "teh " + kObject + " teh",
         "the " + kObject + " the",
         {0, 9},
         imageAt(4),
         std::nullopt,
         R::changeLosesObject},
        {"a line break of a document crossed",
         "teh cat\nsat on teh mat",
         "the cat\nsat on the mat",
         {0, 22},
         richDocument(),
         std::nullopt,
         R::changeCrossesLineBreak},
        {"a line break of a plain text field",
         "teh cat\nsat on teh mat",
         "the cat\nsat on the mat",
         {0, 22},
         Structure{},
         SelectionChangeStretch{{0, 18}, "teh cat\nsat on teh", "the cat\nsat on the"},
         std::nullopt},
        {"a document's line break outside the change",
         "teh cat\nsat",
         "the cat\nsat",
         {0, 11},
         richDocument(),
         SelectionChangeStretch{{0, 3}, "teh", "the"},
         std::nullopt},
        // The emoji is two UTF-16 units: the stretch after it starts at 3.
        {"after an emoji, in UTF-16 units",
         "😀 teh cat",
         "😀 the cat",
         {0, 10},
         std::nullopt,
         SelectionChangeStretch{{3, 3}, "teh", "the"},
         std::nullopt},
        {"a word inserted takes the unchanged words beside it",
         "the cat sat",
         "the big cat sat",
         {0, 11},
         std::nullopt,
         SelectionChangeStretch{{0, 4}, "the ", "the big "},
         std::nullopt},
        {"a word removed at the start takes the word after it",
         "the the cat",
         "the cat",
         {0, 11},
         std::nullopt,
         SelectionChangeStretch{{0, 8}, "the the ", "the "},
         std::nullopt},
    };
    for (const StretchCase& c : cases) {
        // Names the row in a failure of either expectation below, which would otherwise show only
        // the values.
        SCOPED_TRACE(c.name);
        const auto plan =
            SelectionChangeStretchPlanner::plan(c.original, c.revised, c.selection, c.structure);
        // The refusal is compared as well as the stretch, because a missing stretch alone would
        // not show that the right rule had stopped the change.
        EXPECT_EQ(plan.refusal, c.refusal);
        EXPECT_EQ(plan.stretch, c.stretch);
    }
}

} // namespace
