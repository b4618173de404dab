#pragma once

// A change to a RichSelectionDocument in a form that can be stored or sent as JSON, and a
// captured payload kept for delivery as long as the edited document still matches it.

#include "base/Bytes.hpp"
#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/UTF16TextRange.hpp"
#include "base/Uuid.hpp"
#include "integration/document/RichSelectionDocument.hpp"

#include <optional>
#include <vector>

namespace murla {

enum class EditOperationKind { replace, splitParagraph, mergeParagraphs };

template <> struct EnumTable<EditOperationKind> {
    static constexpr std::array entries{
        EnumEntry{EditOperationKind::replace, "replace"},
        EnumEntry{EditOperationKind::splitParagraph, "split_paragraph"},
        EnumEntry{EditOperationKind::mergeParagraphs, "merge_paragraphs"},
    };
};

struct RichEditOperation {
    Uuid id;
    EditOperationKind kind = EditOperationKind::replace;
    Text runID; // for a merge: any run of the first of the two blocks
    UTF16TextRange range;
    Text replacement;
    // A split's new block, or the block a merge takes in.
    std::optional<Text> secondaryBlockID;

    bool operator==(const RichEditOperation&) const = default;
};

// The storable twin of RichStructuralInvariant.
struct RichStructuralInvariantRecord {
    std::vector<Text> blockIDs;
    std::vector<RichBlockKind> blockKinds;
    std::vector<ProtectedObject> protectedObjects;
    RichLinkMap linkDestinations;

    RichStructuralInvariantRecord() = default;
    explicit RichStructuralInvariantRecord(const RichStructuralInvariant& invariant);

    // The comparison of RichStructuralInvariant::validate, made with this record's fields.
    bool matches(const RichSelectionDocument& document, bool allowStructuralEdits) const;

    bool operator==(const RichStructuralInvariantRecord&) const = default;
};

struct RichEditScript {
    RichStructuralInvariantRecord sourceInvariant;
    std::vector<RichEditOperation> operations;
    bool allowsStructuralEdits = false;

    RichEditScript() = default;
    // Records the document's structural invariant; the document itself is not kept.
    RichEditScript(const RichSelectionDocument& document, std::vector<RichEditOperation> operations,
                   bool allowsStructuralEdits);

    bool operator==(const RichEditScript&) const = default;
};

struct PreservedRichPayload {
    RichContentClass contentClass = RichContentClass::plainText;
    Text flavorIdentifier;
    Bytes originalData;
    RichStructuralInvariant sourceInvariant;
    Text sourcePlainText;

    PreservedRichPayload() = default;
    PreservedRichPayload(RichContentClass contentClass, Text flavorIdentifier, Bytes originalData,
                         const RichSelectionDocument& document);

    // The captured bytes when `document` still has the source's plain text and structure (only
    // styles, list details or the division of text into runs changed); absent otherwise.
    std::optional<Bytes>
    originalPayloadIfStructurallySafe(const RichSelectionDocument& document) const;

    bool operator==(const PreservedRichPayload&) const = default;
};

OrderedJson toJson(const RichEditOperation& operation);
void fromJson(const JsonReader& reader, RichEditOperation& operation);
OrderedJson toJson(const RichStructuralInvariantRecord& record);
void fromJson(const JsonReader& reader, RichStructuralInvariantRecord& record);
OrderedJson toJson(const RichEditScript& script);
void fromJson(const JsonReader& reader, RichEditScript& script);

} // namespace murla
