/*
 * These tests drive edit scripts and preserved payloads over one small two-block document, without
 * any payload codec. A script derives a structural invariant from its source document, and that
 * record then decides whether a changed document still matches. JSON is checked both ways: a
 * script must survive a round trip, and a single damaged field must make decoding throw. A
 * preserved payload combines the structural check with a plain text comparison before it gives the
 * captured bytes back.
 */
#include "integration/document/RichEditScript.hpp"
#include "base/Json.hpp"

#include "RichDocumentFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace murla::testing;

// Supplies one of each thing the invariant tracks: a plain run, a link and a protected object,
// spread over two block kinds. Each call builds a new document, so a test can change its copy
// freely.
RichSelectionDocument sample() {
    return document(
        {block("A", {textRun("r1", "Hello "), linkRun("r2", "world", "https://x.test/")}),
         block("B", {objectRun("r3", "o1", "sig")}, RichBlockKind::quote)});
}

TEST(RichEditScriptTest, OperationKindsReadOnlyTheirExactRawValues) {
    EXPECT_EQ(parseEnum<EditOperationKind>("split_paragraph"), EditOperationKind::splitParagraph);
    // The enumerator's own spelling is refused, because only the stored form with the underscore
    // counts. The next check shows that letter case matters too.
    EXPECT_FALSE(parseEnum<EditOperationKind>("splitParagraph"));
    EXPECT_FALSE(parseEnum<EditOperationKind>("Replace"));
}

TEST(RichEditScriptTest, ScriptCarriesItsDocumentsInvariantAndRoundTripsThroughJson) {
    const auto source = sample();
    const RichEditScript script(
        source,
        {replaceOp("r1", 0, 5, "Howdy"), splitOp("r1", 2, "A2"), mergeOp("r1", std::nullopt)},
        true);
    // An unchanged document matches with either value of the flag, so permitting structural edits
    // only widens what is accepted.
    EXPECT_TRUE(script.sourceInvariant.matches(source, false));
    EXPECT_TRUE(script.sourceInvariant.matches(source, true));

    const auto json = toJson(script);
    EXPECT_EQ(decodeJson<RichEditScript>(encodeJson(json)), script);
    const auto& operation = json["operations"][0];
    EXPECT_EQ(operation["id"].get<std::string>(), script.operations[0].id.string());
    EXPECT_EQ(operation["id"].get<std::string>().size(), 36u);
    // An absent optional is left out of the written JSON. The reader also takes an explicit null
    // as absent, which the copy below checks.
    EXPECT_FALSE(operation.contains("secondaryBlockID"));
    // Only runs with a link get an entry, so r1 and r3 are missing here, while block kinds keep
    // document order. Comparing dumped text pins key names and raw values, which a round trip
    // alone would not notice.
    EXPECT_EQ(json["sourceInvariant"]["linkDestinations"].dump(), R"({"r2":"https://x.test/"})");
    EXPECT_EQ(json["sourceInvariant"]["blockKinds"].dump(), R"(["paragraph","quote"])");

    auto nullSecondary = operation;
    nullSecondary["secondaryBlockID"] = nullptr;
    EXPECT_FALSE(decodeJson<RichEditOperation>(nullSecondary.dump()).secondaryBlockID);

    // Each copy breaks exactly one field, so a throw can be traced to that field and not to an
    // earlier error.
    auto noLength = operation;
    noLength["range"].erase("length");
    auto badID = operation;
    badID["id"] = "not-a-uuid";
    auto badKind = operation;
    badKind["kind"] = "splitParagraph";
    auto badBlockKind = json["sourceInvariant"];
    badBlockKind["blockKinds"][0] = "bullet";
    EXPECT_THROW(decodeJson<RichEditOperation>(noLength.dump()), DecodingError);
    EXPECT_THROW(decodeJson<RichEditOperation>(badID.dump()), DecodingError);
    EXPECT_THROW(decodeJson<RichEditOperation>(badKind.dump()), DecodingError);
    EXPECT_THROW(decodeJson<RichStructuralInvariantRecord>(badBlockKind.dump()), DecodingError);
}

TEST(RichEditScriptTest, MatchesAllowsBlockChangesOnlyWithStructuralEdits) {
    const RichStructuralInvariantRecord record(sample().structuralInvariant());
    auto renamed = sample();
    renamed.blocks[0].id = "A'";
    renamed.blocks[1].kind = RichBlockKind::code;
    EXPECT_FALSE(record.matches(renamed, false));
    EXPECT_TRUE(record.matches(renamed, true));

    // Link targets and object signatures are compared even when structural edits are allowed. The
    // flag relaxes the comparison of blocks, not of the content that edits must preserve.
    auto relinked = sample();
    relinked.blocks[0].runs[1].linkDestination = "https://y.test/";
    auto resigned = sample();
    resigned.blocks[1].runs[0].protectedObject->signature = "other";
    EXPECT_FALSE(record.matches(relinked, true));
    EXPECT_FALSE(record.matches(resigned, true));
}

TEST(RichEditScriptTest, PreservedPayloadComesBackOnlyForAnUnchangedStructureAndText) {
    const Bytes captured = toBytes("{\\rtf1 captured}");
    const PreservedRichPayload payload(RichContentClass::rtf, "public.rtf", captured, sample());
    // Blocks are joined by a newline, and the object run contributes U+FFFC, which is the three
    // bytes EF BF BC in UTF-8.
    EXPECT_EQ(payload.sourcePlainText, "Hello world\n\xEF\xBF\xBC");

    using Edit = void (*)(RichSelectionDocument&);
    const struct {
        const char* name;
        Edit edit;
        bool kept;
    } cases[] = {
        {"unchanged", [](RichSelectionDocument&) {}, true},
        {"bold run", [](RichSelectionDocument& d) { d.blocks[0].runs[0].style.bold = true; }, true},
        {"runs divided differently",
         [](RichSelectionDocument& d) {
             // "Hel" plus "lo " still spells "Hello ", so the captured bytes come back although
             // the run list has grown from two to three in that block.
             d.blocks[0].runs[0].text = "Hel";
             d.blocks[0].runs.insert(d.blocks[0].runs.begin() + 1, textRun("r9", "lo "));
         },
         true},
        {"one character", [](RichSelectionDocument& d) { d.blocks[0].runs[0].text = "Hellø "; },
         false},
        {"block kind", [](RichSelectionDocument& d) { d.blocks[0].kind = RichBlockKind::heading; },
         false},
        {"block id", [](RichSelectionDocument& d) { d.blocks[1].id = "C"; }, false},
        {"object signature",
         [](RichSelectionDocument& d) { d.blocks[1].runs[0].protectedObject->signature = "x"; },
         false},
        {"link target",
         [](RichSelectionDocument& d) { d.blocks[0].runs[1].linkDestination = "https://y.test/"; },
         false},
        {"empty block added", [](RichSelectionDocument& d) { d.blocks.push_back(block("C", {})); },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh sample, so no edit carries over into the next case.
        auto edited = sample();
        c.edit(edited);
        const auto result = payload.originalPayloadIfStructurallySafe(edited);
        EXPECT_EQ(result.has_value(), c.kept);
        if (result) {
            EXPECT_EQ(*result, captured);
        }
    }

    // Zero captured bytes are still a valid result. The optional must hold an empty value, since
    // an empty optional means the payload may not be reused.
    const PreservedRichPayload empty(RichContentClass::rtf, "public.rtf", {}, sample());
    const auto kept = empty.originalPayloadIfStructurallySafe(sample());
    ASSERT_TRUE(kept.has_value());
    EXPECT_TRUE(kept->empty());
}

} // namespace
} // namespace murla
