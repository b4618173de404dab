/*
 * Records what an edit script was made against, moves scripts to and from JSON, and decides
 * whether captured payload bytes can still stand for an edited document. Scripts and preserved
 * payloads both take a structural invariant from a document at construction and compare it with
 * another document later. The JSON functions come in pairs whose keys have to agree, and the
 * script's pair calls those of its record and its operations.
 */
#include "integration/document/RichEditScript.hpp"

#include "base/JsonCoding.hpp"

namespace murla {

RichStructuralInvariantRecord::RichStructuralInvariantRecord(
    const RichStructuralInvariant& invariant)
    : blockIDs(invariant.blockIDs), blockKinds(invariant.blockKinds),
      protectedObjects(invariant.protectedObjects), linkDestinations(invariant.linkDestinations) {}

bool RichStructuralInvariantRecord::matches(const RichSelectionDocument& document,
                                            bool allowStructuralEdits) const {
    // Brace initialization goes by position, so these four fields have to stay in the order in
    // which RichStructuralInvariant declares them. Rebuilding the invariant keeps a single
    // comparison rule for both types.
    const RichStructuralInvariant invariant{blockIDs, blockKinds, protectedObjects,
                                            linkDestinations};
    return invariant.validate(document, allowStructuralEdits);
}

RichEditScript::RichEditScript(const RichSelectionDocument& document,
                               std::vector<RichEditOperation> operations,
                               bool allowsStructuralEdits)
    : sourceInvariant(document.structuralInvariant()), operations(std::move(operations)),
      allowsStructuralEdits(allowsStructuralEdits) {}

// The invariant and the plain text come from `document`, not from originalData, and nothing here
// compares the two. The caller has to pass the document that was decoded from these very bytes.
PreservedRichPayload::PreservedRichPayload(RichContentClass contentClass, Text flavorIdentifier,
                                           Bytes originalData,
                                           const RichSelectionDocument& document)
    : contentClass(contentClass), flavorIdentifier(std::move(flavorIdentifier)),
      originalData(std::move(originalData)), sourceInvariant(document.structuralInvariant()),
      sourcePlainText(document.plainText()) {}

// Turning "Hello" bold still yields the captured bytes, while changing it to "Hello!" yields
// nothing. Empty captured data comes back as a present but empty value, which differs from no
// value.
std::optional<Bytes> PreservedRichPayload::originalPayloadIfStructurallySafe(
    const RichSelectionDocument& document) const {
    if (!(sourcePlainText == document.plainText())) {
        return std::nullopt;
    }
    // False asks for the strict comparison, so a split or merge counts as a difference even when
    // the plain text agrees.
    if (!sourceInvariant.validate(document, false)) {
        return std::nullopt;
    }
    return originalData;
}

OrderedJson toJson(const RichEditOperation& operation) {
    OrderedJson object = OrderedJson::object();
    object["id"] = operation.id.string();
    object["kind"] = jsonEnum(operation.kind);
    object["runID"] = operation.runID.str();
    object["range"] = toJson(operation.range);
    object["replacement"] = operation.replacement.str();
    putOptional(object, "secondaryBlockID", operation.secondaryBlockID);
    return object;
}

// Checks fields one by one, not how they fit together: a merge that lacks its secondaryBlockID is
// read here and refused later by the executor.
void fromJson(const JsonReader& reader, RichEditOperation& operation) {
    operation.id = reader.require<Uuid>("id");
    operation.kind = reader.requireEnum<EditOperationKind>("kind");
    operation.runID = reader.requireText("runID");
    operation.range = reader.require<UTF16TextRange>("range");
    operation.replacement = reader.requireText("replacement");
    operation.secondaryBlockID = reader.optionalText("secondaryBlockID");
}

OrderedJson toJson(const RichStructuralInvariantRecord& record) {
    OrderedJson object = OrderedJson::object();
    object["blockIDs"] = jsonTextArray(record.blockIDs);
    OrderedJson kinds = OrderedJson::array();
    for (const auto kind : record.blockKinds) {
        kinds.push_back(jsonEnum(kind));
    }
    object["blockKinds"] = std::move(kinds);
    object["protectedObjects"] = jsonArrayOf(record.protectedObjects);
    object["linkDestinations"] = toJson(record.linkDestinations);
    return object;
}

void fromJson(const JsonReader& reader, RichStructuralInvariantRecord& record) {
    record.blockIDs = reader.requireTextArray("blockIDs");
    // Block kinds are stored as bare enum names rather than objects, hence the element reader
    // passed in here.
    record.blockKinds = reader.requireArray<RichBlockKind>(
        "blockKinds", [](const JsonReader& kind) { return kind.asEnum<RichBlockKind>(); });
    record.protectedObjects = reader.requireArray<ProtectedObject>("protectedObjects");
    record.linkDestinations = reader.require<RichLinkMap>("linkDestinations");
}

OrderedJson toJson(const RichEditScript& script) {
    OrderedJson object = OrderedJson::object();
    object["sourceInvariant"] = toJson(script.sourceInvariant);
    object["operations"] = jsonArrayOf(script.operations);
    object["allowsStructuralEdits"] = script.allowsStructuralEdits;
    return object;
}

// The invariant is taken as stored, not recomputed, since no document is at hand; the executor
// compares it with the document when the script is applied.
void fromJson(const JsonReader& reader, RichEditScript& script) {
    script.sourceInvariant = reader.require<RichStructuralInvariantRecord>("sourceInvariant");
    script.operations = reader.requireArray<RichEditOperation>("operations");
    script.allowsStructuralEdits = reader.requireBool("allowsStructuralEdits");
}

} // namespace murla
