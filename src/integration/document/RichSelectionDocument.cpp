/*
 * Builds a block-and-run document from plain text, flattens it again, collects what an edit must
 * preserve, checks documents and converts them to and from JSON. structuralInvariant() takes a
 * snapshot of one document and RichStructuralInvariant::validate() compares another with it; both
 * gather through protectedObjects() and linkDestinations(), so the two sides are built alike.
 * Reading JSON just fills the fields, so validated() has to be called afterwards to catch
 * duplicate ids, faulty list items and editable protected objects. The JSON overloads nest as the
 * types do, and a key changed in a writer must change in its reader.
 */
#include "integration/document/RichSelectionDocument.hpp"

#include "base/Hash.hpp"
#include "base/JsonCoding.hpp"
#include "integration/document/RichDocumentError.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_set>

namespace murla {

namespace {

// Visits every run in document order.
template <class Visit> void forEachRun(const RichSelectionDocument& document, Visit visit) {
    for (const auto& block : document.blocks) {
        for (const auto& run : block.runs) {
            visit(run);
        }
    }
}

// Looks at linked runs alone; unlinked ones may repeat an id here. The link map cannot show such a
// clash by itself: runs "a" to x and "a" to y collapse into the map {a: x}, which equals the map
// of a document with the first link alone.
bool hasUniqueLinkedRunIDs(const RichSelectionDocument& document) {
    std::unordered_set<Text> seen;
    bool unique = true;
    forEachRun(document, [&](const RichTextRun& run) {
        if (run.linkDestination && !seen.insert(run.id).second) {
            unique = false;
        }
    });
    return unique;
}

} // namespace

// The last initialiser reads the member protectedObject, since the parameter of that name has been
// moved from. Members are initialised in declaration order, so protectedObject must stay declared
// before editable.
RichTextRun::RichTextRun(Text id, Text text, RichRunStyle style,
                         std::optional<Text> linkDestination,
                         std::optional<ProtectedObject> protectedObject, bool editable)
    : id(std::move(id)), text(std::move(text)), style(std::move(style)),
      linkDestination(std::move(linkDestination)), protectedObject(std::move(protectedObject)),
      editable(editable && !this->protectedObject) {}

// Not-a-number is tested first because std::clamp would hand it back: its comparisons with both
// bounds are false. A confidence of 1.7 becomes 1.0 and -0.2 becomes 0.0.
RichSelectionDocument::RichSelectionDocument(std::vector<RichBlock> blocks,
                                             RichContentClass sourceContentClass,
                                             std::vector<Text> sourceFlavorIdentifiers,
                                             double captureConfidence)
    : blocks(std::move(blocks)), sourceContentClass(sourceContentClass),
      sourceFlavorIdentifiers(std::move(sourceFlavorIdentifiers)),
      captureConfidence(std::isnan(captureConfidence) ? 0.0
                                                      : std::clamp(captureConfidence, 0.0, 1.0)) {}

// Text with n line feeds gives n + 1 blocks, which makes the split the inverse of the join in
// plainText(). Empty text gives one block with one empty run, and "a\n" gives "a" in block-0 and
// an empty run in block-1. A carriage return stays in its line's text.
RichSelectionDocument RichSelectionDocument::plainText(std::string_view text) {
    std::vector<RichBlock> blocks;
    std::size_t start = 0;
    for (std::size_t index = 0;; ++index) {
        const std::size_t end = text.find('\n', start);
        const std::string_view line = text.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const std::string blockID = "block-" + std::to_string(index);
        RichBlock block;
        block.id = blockID;
        block.kind = RichBlockKind::paragraph;
        block.runs.push_back(RichTextRun(blockID + "-run-0", Text(line), RichRunStyle{},
                                         std::nullopt, std::nullopt, true));
        blocks.push_back(std::move(block));
        if (end == std::string_view::npos) {
            break;
        }
        // After a final line feed this equals text.size(), where find() reports nothing and
        // substr() returns an empty view instead of throwing; that round adds the last, empty
        // block.
        start = end + 1;
    }
    return RichSelectionDocument(std::move(blocks), RichContentClass::plainText,
                                 {Text("public.utf8-plain-text")}, 1.0);
}

// The separator goes before each block but the first, so the result gains no trailing line feed.
// List markers and endsWithSoftBreak leave no trace in it, and a protected run contributes its
// text like any other.
std::string RichSelectionDocument::plainText() const {
    std::string out;
    for (std::size_t index = 0; index < blocks.size(); ++index) {
        if (index > 0) {
            out += '\n';
        }
        for (const auto& run : blocks[index].runs) {
            out += run.text.str();
        }
    }
    return out;
}

// Keeps document order and repeated objects, because validate() compares the vectors element by
// element: two objects that change places count as a change.
std::vector<ProtectedObject> RichSelectionDocument::protectedObjects() const {
    std::vector<ProtectedObject> objects;
    forEachRun(*this, [&](const RichTextRun& run) {
        if (run.protectedObject) {
            objects.push_back(*run.protectedObject);
        }
    });
    return objects;
}

RichLinkMap RichSelectionDocument::linkDestinations() const {
    RichLinkMap links;
    forEachRun(*this, [&](const RichTextRun& run) {
        if (run.linkDestination) {
            // emplace() leaves an existing entry alone, which is what lets the first destination
            // win; assigning through operator[] would let the last one win.
            links.emplace(run.id, *run.linkDestination);
        }
    });
    return links;
}

// Ids and kinds are pushed together, so the same index in both vectors means the same block. Run
// texts, styles and list depths are not recorded, so an edit may change them and still pass
// validate().
RichStructuralInvariant RichSelectionDocument::structuralInvariant() const {
    RichStructuralInvariant invariant;
    for (const auto& block : blocks) {
        invariant.blockIDs.push_back(block.id);
        invariant.blockKinds.push_back(block.kind);
    }
    invariant.protectedObjects = protectedObjects();
    invariant.linkDestinations = linkDestinations();
    return invariant;
}

// Block ids and run ids are kept in separate sets, so a block and a run may share an id, but a run
// id must be unique in the whole document and not just in its block. The result refers to this
// object and must not outlive it.
const RichSelectionDocument& RichSelectionDocument::validated() const {
    std::unordered_set<Text> blockIDs;
    for (const auto& block : blocks) {
        if (!blockIDs.insert(block.id).second) {
            throw RichDocumentError(RichDocumentError::Case::duplicateIdentifier);
        }
    }
    std::unordered_set<Text> runIDs;
    forEachRun(*this, [&](const RichTextRun& run) {
        if (!runIDs.insert(run.id).second) {
            throw RichDocumentError(RichDocumentError::Case::duplicateIdentifier);
        }
    });
    for (const auto& block : blocks) {
        // The test for a missing depth comes first because dereferencing an empty optional is
        // undefined. A depth of 0 passes, -1 fails, and blocks of other kinds are not checked for
        // a depth.
        if (block.kind == RichBlockKind::listItem && (!block.listDepth || *block.listDepth < 0)) {
            throw RichDocumentError(RichDocumentError::Case::invalidListMetadata);
        }
        for (const auto& run : block.runs) {
            // The run constructor cannot produce this pair; it arises when the fields are assigned
            // directly, as JSON reading does.
            if (run.protectedObject && run.editable) {
                throw RichDocumentError(RichDocumentError::Case::editableProtectedObject);
            }
        }
    }
    return *this;
}

bool RichStructuralInvariant::validate(const RichSelectionDocument& document,
                                       bool allowStructuralEdits) const {
    if (!allowStructuralEdits) {
        // The sizes are compared first because this form of std::equal takes the length from the
        // first range and would read past the end of a shorter document.
        if (document.blocks.size() != blockIDs.size() ||
            !std::equal(blockIDs.begin(), blockIDs.end(), document.blocks.begin(),
                        [](const Text& id, const RichBlock& block) { return id == block.id; })) {
            return false;
        }
        // Kinds are checked apart from ids, so a paragraph turned into a heading fails even though
        // its id stayed the same. blockKinds can be assigned independently of blockIDs, hence its
        // own size test.
        if (document.blocks.size() != blockKinds.size() ||
            !std::equal(
                blockKinds.begin(), blockKinds.end(), document.blocks.begin(),
                [](RichBlockKind kind, const RichBlock& block) { return kind == block.kind; })) {
            return false;
        }
    }
    if (document.protectedObjects() != protectedObjects) {
        return false;
    }
    // Map equality ignores order, so a linked run may move as long as its id and destination stay
    // the same.
    return hasUniqueLinkedRunIDs(document) && document.linkDestinations() == linkDestinations;
}

// --- JSON ----------------------------------------------------------------------------------------

OrderedJson toJson(const RichRunStyle& style) {
    OrderedJson object = OrderedJson::object();
    object["bold"] = style.bold;
    object["italic"] = style.italic;
    object["underlined"] = style.underlined;
    object["struckThrough"] = style.struckThrough;
    object["monospace"] = style.monospace;
    putOptional(object, "fontFamily", style.fontFamily);
    return object;
}

// The five flags are read as required, matching the writer, which puts them out unconditionally;
// fontFamily alone is optional on both sides.
void fromJson(const JsonReader& reader, RichRunStyle& style) {
    style.bold = reader.requireBool("bold");
    style.italic = reader.requireBool("italic");
    style.underlined = reader.requireBool("underlined");
    style.struckThrough = reader.requireBool("struckThrough");
    style.monospace = reader.requireBool("monospace");
    style.fontFamily = reader.optionalText("fontFamily");
}

OrderedJson toJson(const ProtectedObject& object) {
    OrderedJson json = OrderedJson::object();
    json["id"] = object.id.str();
    json["kind"] = jsonEnum(object.kind);
    json["signature"] = object.signature.str();
    putOptional(json, "destination", object.destination);
    return json;
}

void fromJson(const JsonReader& reader, ProtectedObject& object) {
    object.id = reader.requireText("id");
    object.kind = reader.requireEnum<ProtectedObjectKind>("kind");
    object.signature = reader.requireText("signature");
    object.destination = reader.optionalText("destination");
}

OrderedJson toJson(const RichTextRun& run) {
    OrderedJson object = OrderedJson::object();
    object["id"] = run.id.str();
    object["text"] = run.text.str();
    object["style"] = toJson(run.style);
    putOptional(object, "linkDestination", run.linkDestination);
    putOptional(object, "protectedObject", run.protectedObject);
    object["editable"] = run.editable;
    return object;
}

// Fills the fields one by one without the run constructor, so an editable flag of true next to a
// protected object is kept as read.
void fromJson(const JsonReader& reader, RichTextRun& run) {
    run.id = reader.requireText("id");
    run.text = reader.requireText("text");
    run.style = reader.require<RichRunStyle>("style");
    run.linkDestination = reader.optionalText("linkDestination");
    run.protectedObject = reader.optional<ProtectedObject>("protectedObject");
    run.editable = reader.requireBool("editable");
}

OrderedJson toJson(const RichBlock& block) {
    OrderedJson object = OrderedJson::object();
    object["id"] = block.id.str();
    object["kind"] = jsonEnum(block.kind);
    putOptional(object, "listDepth", block.listDepth);
    putOptional(object, "listMarker", block.listMarker);
    object["runs"] = jsonArrayOf(block.runs);
    object["endsWithSoftBreak"] = block.endsWithSoftBreak;
    return object;
}

void fromJson(const JsonReader& reader, RichBlock& block) {
    block.id = reader.requireText("id");
    block.kind = reader.requireEnum<RichBlockKind>("kind");
    block.listDepth = reader.optionalInt64("listDepth");
    block.listMarker = reader.optionalText("listMarker");
    block.runs = reader.requireArray<RichTextRun>("runs");
    block.endsWithSoftBreak = reader.requireBool("endsWithSoftBreak");
}

OrderedJson toJson(const RichSelectionDocument& document) {
    OrderedJson object = OrderedJson::object();
    object["blocks"] = jsonArrayOf(document.blocks);
    object["sourceContentClass"] = jsonEnum(document.sourceContentClass);
    object["sourceFlavorIdentifiers"] = jsonTextArray(document.sourceFlavorIdentifiers);
    object["captureConfidence"] = document.captureConfidence;
    return object;
}

void fromJson(const JsonReader& reader, RichSelectionDocument& document) {
    document.blocks = reader.requireArray<RichBlock>("blocks");
    document.sourceContentClass = reader.requireEnum<RichContentClass>("sourceContentClass");
    document.sourceFlavorIdentifiers = reader.requireTextArray("sourceFlavorIdentifiers");
    // Assigned without the constructor's clamp: a stored 1.7 stays 1.7 here.
    document.captureConfidence = reader.requireDouble("captureConfidence");
}

OrderedJson toJson(const RichLinkMap& links) {
    // Sorts pointers to the entries, which avoids copying the texts. The map itself has no fixed
    // iteration order, so writing straight from it could give different output for equal maps.
    std::vector<const RichLinkMap::value_type*> entries;
    for (const auto& entry : links) {
        entries.push_back(&entry);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto* a, const auto* b) { return a->first.str() < b->first.str(); });
    OrderedJson object = OrderedJson::object();
    for (const auto* entry : entries) {
        object[entry->first.str()] = entry->second.str();
    }
    return object;
}

void fromJson(const JsonReader& reader, RichLinkMap& links) {
    reader.expectObject();
    // Entries left from earlier use would end up in the result, and a key equal to one of them
    // would be reported as a duplicate.
    links.clear();
    for (const auto& [key, value] : reader.value().items()) {
        const Text destination = reader.at(key).asText();
        // Two keys that differ only in composed versus decomposed form name the same run.
        if (!links.emplace(Text(key), destination).second) {
            reader.fail("duplicate run id");
        }
    }
}

} // namespace murla

// Texts are hashed through Text::hash() and not by their raw bytes, because equal objects must
// hash alike and Text equality is canonical equivalence.
std::size_t
std::hash<murla::ProtectedObject>::operator()(const murla::ProtectedObject& object) const noexcept {
    std::size_t seed = object.id.hash();
    murla::hashCombine(seed, std::hash<std::string_view>{}(murla::rawValue(object.kind)));
    murla::hashCombine(seed, object.signature.hash());
    // A missing destination contributes 0; adding 1 keeps a destination whose own hash is 0 from
    // contributing the same. The largest hash wraps round to 0, which costs a collision and no
    // more, since equality still decides.
    murla::hashCombine(seed, object.destination ? object.destination->hash() + 1 : 0);
    return seed;
}
