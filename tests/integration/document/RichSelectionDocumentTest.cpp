/*
 * Exercises the rich selection model from outside: building it from plain text, flattening it
 * back, validating it, comparing it and carrying it through JSON. The tests assemble small
 * documents with fixture helpers such as block and textRun, change fields directly, and look at
 * what the document then reports. Constructors adjust what they are given, while JSON decoding and
 * direct field writes keep a value as it is, so validated() has to catch faults such as an
 * editable protected object. A structural invariant is taken from a source document first and then
 * judges edited copies of it.
 */
#include "integration/document/RichSelectionDocument.hpp"
#include "base/Json.hpp"
#include "integration/document/RichDocumentError.hpp"

#include "RichDocumentFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <unordered_set>

namespace murla {
namespace {

using namespace murla::testing;
using Case = RichDocumentError::Case;

// The two byte strings differ but are canonically equivalent in Unicode. Compared as Text they are
// equal, compared as std::string they are not, and the tests below rely on both facts.
const std::string kComposed = "caf\xC3\xA9";    // "café" with U+00E9
const std::string kDecomposed = "cafe\xCC\x81"; // "cafe" + U+0301

// Turns the throwing check into a value that a table can hold: nullopt when validated() returns,
// otherwise the case carried by the error. An exception of another type is not caught here, so it
// fails the running test instead of passing for a validation result.
std::optional<Case> validationError(const RichSelectionDocument& document) {
    try {
        document.validated();
        return std::nullopt;
    } catch (const RichDocumentError& error) {
        return error.errorCase();
    }
}

TEST(RichSelectionDocumentTest, PlainTextBuilderMakesOneParagraphPerLine) {
    // A text with n newlines gives n + 1 blocks, so "a\n" ends in an empty line and the empty text
    // still gives one block. Only "\n" separates lines: in "a\r\nb" the carriage return stays at
    // the end of the first line, which lets the text be rebuilt exactly.
    const struct {
        std::string text;
        std::vector<std::string> lines;
    } cases[] = {
        {"", {""}},       {"a\n", {"a", ""}}, {"\n\n", {"", "", ""}}, {"a\r\nb", {"a\r", "b"}},
        {"one", {"one"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto document = RichSelectionDocument::plainText(c.text);
        // ASSERT leaves the test on a mismatch. With EXPECT the loop below could index past the
        // end of document.blocks.
        ASSERT_EQ(document.blocks.size(), c.lines.size());
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            const auto& block = document.blocks[i];
            EXPECT_EQ(block.id, "block-" + std::to_string(i));
            EXPECT_EQ(block.kind, RichBlockKind::paragraph);
            // The optionals are tested for presence, not content, so even a list depth of 0 would
            // make this fail.
            EXPECT_FALSE(block.listDepth || block.listMarker || block.endsWithSoftBreak);
            ASSERT_EQ(block.runs.size(), 1u);
            EXPECT_EQ(block.runs[0], textRun("block-" + std::to_string(i) + "-run-0", c.lines[i]));
        }
        EXPECT_EQ(document.plainText(), c.text);
        EXPECT_EQ(document.sourceContentClass, RichContentClass::plainText);
        EXPECT_EQ(document.sourceFlavorIdentifiers, std::vector<Text>{"public.utf8-plain-text"});
        EXPECT_EQ(document.captureConfidence, 1.0);
        EXPECT_FALSE(validationError(document));
    }
    // Ten newlines reach the first two-digit index. Ids use the plain decimal index without
    // padding.
    const auto eleven = RichSelectionDocument::plainText("0\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10");
    EXPECT_EQ(eleven.blocks[10].id, "block-10");
    EXPECT_EQ(eleven.blocks[10].runs[0].id, "block-10-run-0");
}

TEST(RichSelectionDocumentTest, PlainTextJoinsRunsAndBlocks) {
    EXPECT_EQ(document({}).plainText(), "");
    // Runs are joined with nothing between them and blocks with "\n". The block without runs still
    // counts as a line, hence two newlines after "Hello", and the object run shows up as U+FFFC.
    EXPECT_EQ(document({block("A", {textRun("r1", "Hel"), textRun("r2", "lo")}), block("B", {}),
                        block("C", {objectRun("r3", "o", "s")})})
                  .plainText(),
              "Hello\n\n\xEF\xBF\xBC");
}

TEST(RichSelectionDocumentTest, ConstructorsClampConfidenceAndLockProtectedRuns) {
    // Values outside 0 to 1 move to the nearer end. NaN needs a rule of its own, because
    // comparisons with it are false and an ordinary clamp would let it through; it is stored as 0.
    const struct {
        double given, stored;
    } cases[] = {{-0.5, 0}, {1.5, 1}, {std::nan(""), 0}, {0.25, 0.25}};
    for (const auto& c : cases) {
        EXPECT_EQ(RichSelectionDocument({}, RichContentClass::html, {}, c.given).captureConfidence,
                  c.stored);
    }
    // Decoding does not clamp: the 1.5 written into the JSON comes back unchanged, where the
    // constructor above would have stored 1.
    auto json = toJson(document({}));
    json["captureConfidence"] = 1.5;
    EXPECT_EQ(decodeJson<RichSelectionDocument>(json.dump()).captureConfidence, 1.5);

    // The last argument is true, yet the run comes out as not editable because it carries a
    // protected object.
    const RichTextRun locked(Text("r"), Text("x"), {}, std::nullopt,
                             ProtectedObject{"o", ProtectedObjectKind::mention, "s", std::nullopt},
                             true);
    EXPECT_FALSE(locked.editable);
    // JSON reading keeps what it reads; validation is the gate.
    auto runJson = toJson(locked);
    runJson["editable"] = true;
    const auto read = decodeJson<RichTextRun>(runJson.dump());
    EXPECT_TRUE(read.editable);
    EXPECT_EQ(validationError(document({block("A", {read})})), Case::editableProtectedObject);
}

TEST(RichSelectionDocumentTest, ValidationReportsTheFirstFaultInItsOrder) {
    // The flag is set after the run is built, since the constructor would clear it on a run with a
    // protected object.
    auto editableObject = objectRun("p", "o", "s");
    editableObject.editable = true;
    auto listItem = [](std::optional<std::int64_t> depth) {
        RichBlock item = block("L", {textRun("l", "x")}, RichBlockKind::listItem);
        item.listDepth = depth;
        return item;
    };
    // The same depth that is a fault on a list item is accepted here, which shows that the depth
    // rule applies by block kind.
    RichBlock paragraphWithDepth = block("P", {textRun("q", "x")});
    paragraphWithDepth.listDepth = -1;

    // Identifiers are checked across the whole document before any block is examined for other
    // faults: a run id repeated in the second block wins over the missing depth in the first.
    // After that the earlier block decides, as the swapped pair shows. Block ids and run ids are
    // separate sets, so a block and its run may both be "x".
    const struct {
        const char* name;
        RichSelectionDocument document;
        std::optional<Case> error;
    } cases[] = {
        {"no blocks", document({}), std::nullopt},
        {"block ids", document({block("A", {}), block("A", {})}), Case::duplicateIdentifier},
        {"run ids across blocks",
         document({block("A", {textRun("r", "")}), block("B", {textRun("r", "")})}),
         Case::duplicateIdentifier},
        {"canonically equal ids", document({block(kComposed, {}), block(kDecomposed, {})}),
         Case::duplicateIdentifier},
        {"block and run share an id", document({block("x", {textRun("x", "")})}), std::nullopt},
        {"list depth 0", document({listItem(0)}), std::nullopt},
        {"list depth -1", document({listItem(-1)}), Case::invalidListMetadata},
        {"list depth missing", document({listItem(std::nullopt)}), Case::invalidListMetadata},
        {"paragraph depth -1", document({paragraphWithDepth}), std::nullopt},
        {"ids before list metadata",
         document({listItem(std::nullopt), block("B", {textRun("l", "")})}),
         Case::duplicateIdentifier},
        {"earlier block first", document({block("A", {editableObject}), listItem(std::nullopt)}),
         Case::editableProtectedObject},
        {"earlier block first, swapped",
         document({listItem(std::nullopt), block("A", {editableObject})}),
         Case::invalidListMetadata},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(validationError(c.document), c.error);
    }
}

TEST(RichSelectionDocumentTest, InvariantComparisonGuardsObjectsAndLinksAlwaysAndBlocksOnRequest) {
    const auto source =
        document({block("A", {textRun("r1", "Hi "), linkRun("r2", "there", "u1")}),
                  block("B", {objectRun("r3", "o1", "s1"), objectRun("r4", "o2", "s2")})});
    // The invariant is taken once, before any edit, and records block ids in order, links keyed by
    // run id, and the protected objects.
    const auto invariant = source.structuralInvariant();
    EXPECT_EQ(invariant.blockIDs, (std::vector<Text>{"A", "B"}));
    EXPECT_EQ(invariant.linkDestinations, (RichLinkMap{{"r2", "u1"}}));
    ASSERT_EQ(invariant.protectedObjects.size(), 2u);

    using Edit = void (*)(RichSelectionDocument&);
    // Text may change freely, and block ids and kinds may change when structural edits are
    // allowed. Protected objects must keep their order and content, and links their run id and
    // target, in both modes. In the last case both runs map "r2" to "u1", so a map alone would
    // look unchanged; the repeated id has to be noticed separately.
    const struct {
        const char* name;
        Edit edit;
        bool strict, relaxed; // answers without and with structural edits
    } cases[] = {
        {"text changed", [](RichSelectionDocument& d) { d.blocks[0].runs[0].text = "Bye "; }, true,
         true},
        {"block renamed", [](RichSelectionDocument& d) { d.blocks[0].id = "Z"; }, false, true},
        {"block kind", [](RichSelectionDocument& d) { d.blocks[1].kind = RichBlockKind::quote; },
         false, true},
        {"objects swapped",
         [](RichSelectionDocument& d) { std::swap(d.blocks[1].runs[0], d.blocks[1].runs[1]); },
         false, false},
        {"signature",
         [](RichSelectionDocument& d) { d.blocks[1].runs[0].protectedObject->signature = "x"; },
         false, false},
        {"object destination",
         [](RichSelectionDocument& d) { d.blocks[1].runs[0].protectedObject->destination = "d"; },
         false, false},
        {"link moved to another run id",
         [](RichSelectionDocument& d) { d.blocks[0].runs[1].id = "r9"; }, false, false},
        {"link target",
         [](RichSelectionDocument& d) { d.blocks[0].runs[1].linkDestination = "u2"; }, false,
         false},
        {"two linked runs share an id",
         [](RichSelectionDocument& d) { d.blocks[0].runs[0] = linkRun("r2", "Hi ", "u1"); }, false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Edits work in place, so each case starts from its own copy of the source.
        auto edited = source;
        c.edit(edited);
        EXPECT_EQ(invariant.validate(edited, false), c.strict);
        EXPECT_EQ(invariant.validate(edited, true), c.relaxed);
    }
}

TEST(RichSelectionDocumentTest, TextsAndIdsCompareAndHashUnderCanonicalEquivalence) {
    const auto composed = document({block(kComposed, {linkRun(kComposed, kComposed, kComposed)})});
    const auto decomposed =
        document({block(kDecomposed, {linkRun(kDecomposed, kDecomposed, kDecomposed)})});
    EXPECT_EQ(composed, decomposed);
    EXPECT_TRUE(composed.structuralInvariant().validate(decomposed, false));
    // Stored text is never normalised.
    EXPECT_EQ(decomposed.blocks[0].id.str(), kDecomposed);

    // Equal values must have equal hashes, or an unordered_set could keep both spellings as
    // separate entries.
    const ProtectedObject a{kComposed, ProtectedObjectKind::date, "sig", std::nullopt};
    const ProtectedObject b{kDecomposed, ProtectedObjectKind::date, "sig", std::nullopt};
    // A destination that is present differs from one that is absent, whatever text it holds. The
    // set below therefore ends with two entries: a and b fall together and this one stays.
    const ProtectedObject withDestination{kComposed, ProtectedObjectKind::date, "sig", Text("")};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<ProtectedObject>{}(a), std::hash<ProtectedObject>{}(b));
    EXPECT_NE(a, withDestination);
    EXPECT_EQ((std::unordered_set<ProtectedObject>{a, b, withDestination}.size()), 2u);
}

TEST(RichSelectionDocumentTest, JsonRoundTripsAndReadsStrictly) {
    RichBlock item =
        block("L", {linkRun("r1", "x", "https://example.com/a"), objectRun("r2", "o", "sig")},
              RichBlockKind::listItem);
    // Zero is a real depth and must survive the round trip as a present value, not be dropped as
    // if it were unset.
    item.listDepth = 0;
    item.listMarker = Text("•");
    item.endsWithSoftBreak = true;
    item.runs[0].style = RichRunStyle{true, false, true, false, true, Text("Serif")};
    const auto original = document({item, block("P", {})});

    const std::string encoded = encodeJson(toJson(original));
    EXPECT_EQ(decodeJson<RichSelectionDocument>(encoded), original);
    // Absent optionals are left out instead of being written as null. The search covers the whole
    // text, so a fixture string containing "null" would also make it fail.
    EXPECT_EQ(encoded.find("null"), std::string::npos);
    // Compares the exact text, so the key order is part of what is checked, along with the missing
    // listDepth and listMarker.
    EXPECT_EQ(toJson(original.blocks[1]).dump(),
              R"({"id":"P","kind":"paragraph","runs":[],"endsWithSoftBreak":false})");

    // Reading is lenient in two ways: null counts as absent and an unknown key is ignored.
    auto blockJson = toJson(original.blocks[1]);
    blockJson["listDepth"] = nullptr;
    blockJson["extra"] = 1;
    EXPECT_FALSE(decodeJson<RichBlock>(blockJson.dump()).listDepth);

    // Reading is strict about the rest. An unknown kind, a missing editable flag and a class name
    // with a trailing space each throw instead of falling back to a default.
    auto badKind = toJson(original.blocks[1]);
    badKind["kind"] = "bullet";
    auto runWithoutEditable = toJson(original.blocks[0].runs[0]);
    runWithoutEditable.erase("editable");
    auto badClass = toJson(original);
    badClass["sourceContentClass"] = "rtf ";
    EXPECT_THROW(decodeJson<RichBlock>(badKind.dump()), DecodingError);
    EXPECT_THROW(decodeJson<RichTextRun>(runWithoutEditable.dump()), DecodingError);
    EXPECT_THROW(decodeJson<RichSelectionDocument>(badClass.dump()), DecodingError);
}

TEST(RichSelectionDocumentTest, RawValuesAreExact) {
    EXPECT_EQ(parseEnum<RichContentClass>("web_archive"), RichContentClass::webArchive);
    EXPECT_EQ(parseEnum<ProtectedObjectKind>("smart_chip"), ProtectedObjectKind::smartChip);
    EXPECT_EQ(parseEnum<RichBlockKind>("list_item"), RichBlockKind::listItem);
    // Matching is case-sensitive, and an unknown name gives an empty optional rather than an
    // exception.
    EXPECT_FALSE(parseEnum<RichBlockKind>("List_item"));
    // Adding or removing a content class has to be reflected in this count.
    EXPECT_EQ(allCases<RichContentClass>().size(), 7u);
}

} // namespace
} // namespace murla
