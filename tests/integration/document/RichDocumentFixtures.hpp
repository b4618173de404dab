/*
 * Builds small rich documents and the operations that edit them. Documents grow from the inside
 * out: runs go into a block, and blocks into a document. Operations refer back to these by the id
 * strings the caller chose, with offsets in UTF-16 units. Nothing is validated here, so tests can
 * also make duplicate ids, negative ranges or unknown runs on purpose. Each operation gets a
 * random id of its own.
 */
#pragma once

// Small builders for rich documents and edit scripts in tests.

#include "integration/document/RichEditScript.hpp"
#include "integration/document/RichSelectionDocument.hpp"

#include <optional>
#include <string>
#include <vector>

namespace murla::testing {

inline RichTextRun textRun(std::string id, std::string text) {
    return RichTextRun(Text(std::move(id)), Text(std::move(text)), {}, std::nullopt, std::nullopt,
                       true);
}

// Starts from a text run, so a linked run is editable too and differs only in its destination.
inline RichTextRun linkRun(std::string id, std::string text, std::string destination) {
    RichTextRun run = textRun(std::move(id), std::move(text));
    run.linkDestination = Text(std::move(destination));
    return run;
}

// The text is one U+FFFC, a single UTF-16 unit, and the run is not editable, so edits to it should
// be refused as protected.
inline RichTextRun objectRun(std::string id, std::string objectID, std::string signature) {
    return RichTextRun(Text(std::move(id)), Text("\xEF\xBF\xBC"), {}, std::nullopt,
                       ProtectedObject{Text(std::move(objectID)), ProtectedObjectKind::attachment,
                                       Text(std::move(signature)), std::nullopt},
                       false);
}

// List depth, list marker and the soft break keep their defaults. Tests that need them set them on
// the returned block.
inline RichBlock block(std::string id, std::vector<RichTextRun> runs,
                       RichBlockKind kind = RichBlockKind::paragraph) {
    RichBlock block;
    block.id = Text(std::move(id));
    block.kind = kind;
    block.runs = std::move(runs);
    return block;
}

// Everything but the blocks is constant, so two documents built here differ only in their blocks.
inline RichSelectionDocument document(std::vector<RichBlock> blocks) {
    return RichSelectionDocument(std::move(blocks), RichContentClass::attributedText,
                                 {Text("com.example.rich")}, 1.0);
}

// A length of 0 makes an insertion, and an empty replacement makes a deletion.
inline RichEditOperation replaceOp(std::string runID, std::int64_t location, std::int64_t length,
                                   std::string replacement) {
    return RichEditOperation{Uuid::random(),
                             EditOperationKind::replace,
                             Text(std::move(runID)),
                             UTF16TextRange(location, length),
                             Text(std::move(replacement)),
                             std::nullopt};
}

// Without a block id the executor picks one itself: the tests expect "A-split" for a split of
// block "A".
inline RichEditOperation splitOp(std::string runID, std::int64_t location,
                                 std::optional<std::string> newBlockID = std::nullopt) {
    return RichEditOperation{Uuid::random(),
                             EditOperationKind::splitParagraph,
                             Text(std::move(runID)),
                             UTF16TextRange(location, 0),
                             Text(),
                             newBlockID ? std::optional<Text>(Text(*newBlockID)) : std::nullopt};
}

// The run lies in the first block, the one that stays, and the block id names the one to be joined
// to it. The range plays no part and is left at zero.
inline RichEditOperation mergeOp(std::string runID, std::optional<std::string> secondBlockID) {
    return RichEditOperation{Uuid::random(),
                             EditOperationKind::mergeParagraphs,
                             Text(std::move(runID)),
                             UTF16TextRange(0, 0),
                             Text(),
                             secondBlockID ? std::optional<Text>(Text(*secondBlockID))
                                           : std::nullopt};
}

} // namespace murla::testing
