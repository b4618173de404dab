/*
 * Runs an edit script on a copy of a document and returns the edited copy, or throws
 * RichDocumentError. The input is first checked against the invariant stored in the script; then
 * all replacements run, grouped by run and from the back of each text to its front; then splits
 * and merges run in script order. The result is checked against the input's own invariant before
 * it is returned. Positions are UTF-16 units while run texts are held as UTF-8, so each edit
 * converts the text there and back.
 */
#include "integration/document/RichEditScriptExecutor.hpp"

#include "base/Unicode.hpp"
#include "integration/document/RichDocumentError.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>

namespace murla {

namespace {

using Case = RichDocumentError::Case;

// Being noreturn tells the compiler that the optionals tested before a call hold a value in the
// code after it.
[[noreturn]] void fail(Case errorCase) {
    throw RichDocumentError(errorCase);
}

bool isHighSurrogate(char16_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(char16_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// True when `position` lies between the two units of a surrogate pair.
bool splitsSurrogatePair(const std::u16string& text, std::size_t position) {
    return position > 0 && position < text.size() && isHighSurrogate(text[position - 1]) &&
           isLowSurrogate(text[position]);
}

// The range as unit positions in `text`, or nothing when it does not fit the text or an end
// cuts a surrogate pair.
std::optional<std::pair<std::size_t, std::size_t>>
convert(const std::u16string& text, std::int64_t location, std::int64_t length) {
    const UTF16TextRange range(location, length);
    const auto upper = range.upperBound();
    // The cast to unsigned turns a negative end into a huge number, so this one comparison refuses
    // it along with ends past the text. An end equal to the text's size is allowed, which permits
    // insertion at the very end.
    if (!upper || static_cast<std::uint64_t>(*upper) > text.size()) {
        return std::nullopt;
    }
    const auto start = static_cast<std::size_t>(location);
    const auto end = static_cast<std::size_t>(*upper);
    // In a text made of one emoji stored as two units, positions 0 and 2 pass and position 1 is
    // refused; cutting there would leave half a pair that has no valid UTF-8 form.
    if (splitsSurrogatePair(text, start) || splitsSurrogatePair(text, end)) {
        return std::nullopt;
    }
    return std::pair{start, end};
}

// The binary search needs `boundaries` in ascending order.
bool isClusterBoundary(const std::vector<std::size_t>& boundaries, std::size_t position) {
    return std::binary_search(boundaries.begin(), boundaries.end(), position);
}

// Either sign is enough: a run marked as not editable, or one that carries a protected object even
// if it is marked editable.
bool isProtected(const RichTextRun& run) {
    return !run.editable || run.protectedObject.has_value();
}

} // namespace

RichSelectionDocument RichEditScriptExecutor::apply(const RichEditScript& script,
                                                    RichSelectionDocument document) const {
    document.validated();
    // Strict even for scripts that allow structural edits: the script may change the structure,
    // but it has to start from the one it was made for.
    if (!script.sourceInvariant.matches(document, false)) {
        fail(Case::sourceInvariantMismatch);
    }
    // Taken before any edit, so that the final check compares the result with the input and not
    // with a half-edited state.
    const RichStructuralInvariant inputInvariant = document.structuralInvariant();

    RichSelectionDocument working = document;
    std::vector<const RichEditOperation*> replacements;
    for (const auto& operation : script.operations) {
        if (operation.kind == EditOperationKind::replace) {
            replacements.push_back(&operation);
        }
    }
    // Since replacements go first, a faulty one is reported before a structural operation that the
    // script does not allow, even if the latter stands earlier in the script.
    applyReplacements(replacements, working);

    for (const auto& operation : script.operations) {
        if (operation.kind == EditOperationKind::replace) {
            continue;
        }
        if (!script.allowsStructuralEdits) {
            fail(Case::structuralEditsNotAllowed);
        }
        if (operation.kind == EditOperationKind::mergeParagraphs) {
            merge(operation, working);
        } else {
            split(operation, working);
        }
    }

    working.validated();
    // Unlike the check at the start, this one passes on the script's permission, so that permitted
    // splits and merges are not taken for a mismatch.
    if (!inputInvariant.validate(working, script.allowsStructuralEdits)) {
        fail(Case::sourceInvariantMismatch);
    }
    return working;
}

void RichEditScriptExecutor::applyReplacements(
    const std::vector<const RichEditOperation*>& replacements, RichSelectionDocument& document) {
    // Groups in the order their run first appears in the script, so that of several faulty
    // groups the same one is always reported.
    std::vector<std::vector<const RichEditOperation*>> groups;
    std::unordered_map<Text, std::size_t> groupOfRun;
    for (const auto* operation : replacements) {
        // The index offered is the one the next new group will get. When the run is already known,
        // emplace leaves its entry alone and `entry` leads to the existing group.
        const auto [entry, added] = groupOfRun.emplace(operation->runID, groups.size());
        if (added) {
            groups.emplace_back();
        }
        groups[entry->second].push_back(operation);
    }

    for (auto& group : groups) {
        const auto location = runLocation(group.front()->runID, document);
        if (!location) {
            fail(Case::runNotFound);
        }
        RichTextRun& run = document.blocks[location->first].runs[location->second];
        if (isProtected(run)) {
            fail(Case::protectedRun);
        }
        // Highest offset first, so that each range still addresses the input text; at one
        // location the longer range goes first and insertions follow it in script order.
        std::stable_sort(group.begin(), group.end(), [](const auto* a, const auto* b) {
            if (a->range.location != b->range.location) {
                return a->range.location > b->range.location;
            }
            return a->range.length > b->range.length;
        });

        std::u16string text = unicode::toUtf16(run.text.str());
        // Start of the edit applied last, which the next one must not reach past. After an edit at
        // 6, a range from 2 to 7 overlaps and is refused, while one from 2 to 6 only touches it
        // and passes. The initial maximum lets the first edit through.
        std::int64_t limit = std::numeric_limits<std::int64_t>::max();
        for (const auto* operation : group) {
            const auto upper = operation->range.upperBound();
            if (!upper) {
                fail(Case::invalidUTF16Range);
            }
            if (*upper > limit) {
                fail(Case::overlappingOperations);
            }
            const auto positions =
                convert(text, operation->range.location, operation->range.length);
            if (!positions) {
                fail(Case::invalidUTF16Range);
            }
            // Computed anew for each operation because the text behind the current range has
            // already changed, and a replacement can join with the characters in front of it.
            const auto boundaries = unicode::graphemeBoundariesUtf16(text);
            if (!isClusterBoundary(boundaries, positions->first) ||
                !isClusterBoundary(boundaries, positions->second)) {
                fail(Case::invalidUTF16Range);
            }
            limit = operation->range.location;
            // In "abcdef", replacing 2 units at 3 with "X" gives "abcXf"; replacing 1 unit at 1
            // with "YY" then gives "aYYcXf", and offset 1 was still right. Of two insertions at
            // one offset, the one later in the script ends up in front.
            text.replace(positions->first, positions->second - positions->first,
                         unicode::toUtf16(operation->replacement.str()));
        }
        run.text = Text(unicode::toUtf8(text));
    }
}

std::optional<std::pair<std::size_t, std::size_t>>
RichEditScriptExecutor::runLocation(const Text& runID, const RichSelectionDocument& document) {
    for (std::size_t blockIndex = 0; blockIndex < document.blocks.size(); ++blockIndex) {
        const auto& runs = document.blocks[blockIndex].runs;
        for (std::size_t runIndex = 0; runIndex < runs.size(); ++runIndex) {
            if (runs[runIndex].id == runID) {
                return std::pair{blockIndex, runIndex};
            }
        }
    }
    return std::nullopt;
}

// Cuts the block's only run in two and moves the second part into a new block right after it. With
// run "run-0" in block "block-0" and location 5, "Hello world" becomes "Hello" and " world", the
// latter in run "run-0-split" of block "block-0-split" unless the operation names the block.
void RichEditScriptExecutor::split(const RichEditOperation& operation,
                                   RichSelectionDocument& document) {
    if (!operation.replacement.empty()) {
        fail(Case::invalidStructuralOperation);
    }
    const auto location = runLocation(operation.runID, document);
    if (!location) {
        fail(Case::invalidStructuralOperation);
    }
    RichBlock& block = document.blocks[location->first];
    // Only the addressed run is divided, so with more runs in the block it would be unclear here
    // which of them belong to the new one. A block that a merge has left with two runs can
    // therefore not be split afterwards.
    if (block.runs.size() != 1) {
        fail(Case::invalidStructuralOperation);
    }
    RichTextRun& run = block.runs.front();
    const std::u16string text = unicode::toUtf16(run.text.str());
    // Only the location counts; the length given in the operation's range is not looked at.
    const auto positions = convert(text, operation.range.location, 0);
    // A split never separates a letter from its combining marks, any more than a replacement may.
    if (!positions ||
        !isClusterBoundary(unicode::graphemeBoundariesUtf16(text), positions->first)) {
        fail(Case::invalidStructuralOperation);
    }
    if (isProtected(run)) {
        fail(Case::protectedRun);
    }

    RichTextRun tail;
    tail.id = Text(run.id.str() + "-split");
    tail.text = Text(unicode::toUtf8(std::u16string_view(text).substr(positions->first)));
    tail.style = run.style;
    tail.linkDestination = run.linkDestination;
    tail.editable = true;
    run.text = Text(unicode::toUtf8(std::u16string_view(text).substr(0, positions->first)));

    RichBlock newBlock;
    newBlock.id =
        operation.secondaryBlockID ? *operation.secondaryBlockID : Text(block.id.str() + "-split");
    newBlock.kind = block.kind;
    newBlock.listDepth = block.listDepth;
    newBlock.listMarker = block.listMarker;
    newBlock.runs.push_back(std::move(tail));
    // A soft break noted on the original block stays with the first part.
    newBlock.endsWithSoftBreak = false;
    // Has to come last: the insertion may move the blocks in memory, after which `block` and `run`
    // no longer refer to valid objects.
    document.blocks.insert(document.blocks.begin() + static_cast<std::ptrdiff_t>(location->first) +
                               1,
                           std::move(newBlock));
}

// Appends the second block's runs to the first and removes the second. The joined block keeps the
// id, kind and list details of the first; the operation's range and replacement are not used.
void RichEditScriptExecutor::merge(const RichEditOperation& operation,
                                   RichSelectionDocument& document) {
    const auto location = runLocation(operation.runID, document);
    if (!location || !operation.secondaryBlockID) {
        fail(Case::invalidStructuralOperation);
    }
    const std::size_t first = location->first;
    const auto second =
        std::find_if(document.blocks.begin(), document.blocks.end(), [&](const RichBlock& block) {
            return block.id == *operation.secondaryBlockID;
        });
    // The block to take in has to follow directly: for a run in the block at index 2, only the
    // block at index 3 will do. This also refuses merging a block with itself or with the one
    // before it.
    if (second == document.blocks.end() ||
        static_cast<std::size_t>(second - document.blocks.begin()) != first + 1) {
        fail(Case::invalidStructuralOperation);
    }
    for (const auto* block : {&document.blocks[first], &*second}) {
        if (std::any_of(block->runs.begin(), block->runs.end(), isProtected)) {
            fail(Case::invalidStructuralOperation);
        }
    }
    auto& runs = document.blocks[first].runs;
    // Changes only the first block's run list, so `second` stays valid until the erase, which then
    // removes a block whose runs have been moved out.
    runs.insert(runs.end(), std::make_move_iterator(second->runs.begin()),
                std::make_move_iterator(second->runs.end()));
    document.blocks.erase(second);
}

} // namespace murla
