/*
 * These tests run the codec in both directions: fixtures are encoded, decoded into a document with
 * run ranges, and patched with edit scripts. A script must be made from the decoded payload,
 * because patching compares the script's invariant with what it reads from the bytes. Attributed
 * formats yield one block whose runs follow attribute changes, while plain text yields one block
 * per line. Patch results are folded into a variant of bytes or error case, so success and both
 * error families can be compared as values. Expected offsets and lengths count UTF-16 units.
 */
#include "integration/document/RichPayloadCodec.hpp"
#include "integration/document/RichDocumentError.hpp"
#include "integration/document/RichPayloadCodecError.hpp"

#include "AttributedFixtures.hpp"
#include "RichDocumentFixtures.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace murla {
namespace {

using namespace murla::testing;
using CodecCase = RichPayloadCodecError::Case;
using DocumentCase = RichDocumentError::Case;
using PatchOutcome = std::variant<Bytes, CodecCase, DocumentCase>;

// One codec serves all tests in this file. It is const, so tests can use it only through const
// methods.
const CocoaRichPayloadCodec kCodec;

// Turns the two expected exception types into values. Any other exception passes through and fails
// the running test, so an unexpected error is not mistaken for a refusal.
PatchOutcome patch(const Bytes& payload, RichContentClass format, const RichEditScript& script) {
    try {
        return kCodec.patch(payload, format, script);
    } catch (const RichPayloadCodecError& error) {
        return error.errorCase();
    } catch (const RichDocumentError& error) {
        return error.errorCase();
    }
}

// A replace-only script made for the payload as the codec decodes it.
RichEditScript scriptFor(const Bytes& payload, RichContentClass format,
                         std::vector<RichEditOperation> operations) {
    // Decoding happens while the caller's arguments are evaluated, before patch enters its try
    // block. A payload that cannot be decoded here therefore throws out of the test and is not
    // reported as a patch outcome.
    return RichEditScript(kCodec.decode(payload, format).document, std::move(operations), false);
}

// Decodes the patched bytes again, so the comparison covers what a reader would see. Either kind
// of error becomes the word "error", which makes a text comparison fail without a bad variant
// access.
std::string patchedText(const PatchOutcome& outcome, RichContentClass format) {
    if (const auto* bytes = std::get_if<Bytes>(&outcome)) {
        return kCodec.decode(*bytes, format).document.plainText();
    }
    return "error";
}

// Empty both for a successful patch and for an error of the other family, so a comparison with a
// case checks which exception type was thrown as well as its case.
template <class Case> std::optional<Case> errorOf(const PatchOutcome& outcome) {
    if (const auto* error = std::get_if<Case>(&outcome)) {
        return *error;
    }
    return std::nullopt;
}

TEST(RichPayloadCodecTest, DecodesAttributeRunsIntoOneParagraph) {
    const auto payload = attributed({{"Hello ", {}}, {"world", fontAttributes("Helvetica", true)}});
    for (const auto format : {RichContentClass::attributedText, RichContentClass::rtf,
                              RichContentClass::rtfd, RichContentClass::html}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const auto result = kCodec.decode(kCodec.encodeFixture(payload, format), format);
        const auto& document = result.document;
        // The assertion must stop the test here, since the lines below index into the blocks and
        // would read out of bounds if there were none.
        ASSERT_EQ(document.blocks.size(), 1u);
        EXPECT_EQ(document.blocks[0].id, "block-0");
        EXPECT_EQ(document.blocks[0].kind, RichBlockKind::paragraph);
        ASSERT_EQ(document.blocks[0].runs.size(), 2u);
        EXPECT_EQ(document.blocks[0].runs[0], textRun("run-0", "Hello "));
        EXPECT_EQ(document.blocks[0].runs[1].style,
                  (RichRunStyle{true, false, false, false, false, Text("Helvetica")}));
        // Ranges are location and length: "Hello " fills units 0 to 5, so "world" starts at 6 with
        // length 5.
        EXPECT_EQ(result.runRanges,
                  (std::unordered_map<Text, UTF16TextRange>{{"run-0", {0, 6}}, {"run-1", {6, 5}}}));
        EXPECT_EQ(document.sourceContentClass, format);
        EXPECT_EQ(document.captureConfidence, 1.0);

        // Empty text still gives one block with one empty run at range (0, 0). Callers can index
        // the first block and run without a special case, and there is a run id for an insertion
        // to name.
        const auto empty = kCodec.decode(kCodec.encodeFixture({}, format), format);
        EXPECT_EQ(empty.document.blocks[0].runs, (std::vector{textRun("run-0", "")}));
        EXPECT_EQ(empty.runRanges.at("run-0"), UTF16TextRange(0, 0));
    }
    const std::pair<RichContentClass, const char*> flavours[] = {
        {RichContentClass::attributedText, "com.apple.attributed-string"},
        {RichContentClass::rtf, "public.rtf"},
        {RichContentClass::rtfd, "com.apple.flat-rtfd"},
        {RichContentClass::html, "public.html"}};
    // Each format must report its own flavour identifier as the single source flavour, because the
    // document records where it was captured from.
    for (const auto& [format, flavour] : flavours) {
        EXPECT_EQ(kCodec.decode(kCodec.encodeFixture(payload, format), format)
                      .document.sourceFlavorIdentifiers,
                  std::vector<Text>{flavour});
    }
    // A newline inside attributed text does not start a new block here; it stays in the run's
    // text. Plain text differs, as each line becomes its own block there.
    const auto paragraphs =
        kCodec.decode(kCodec.encodeFixture(attributed({{"One\nTwo", {}}}), RichContentClass::rtf),
                      RichContentClass::rtf);
    EXPECT_EQ(paragraphs.document.blocks.size(), 1u);
    EXPECT_EQ(paragraphs.document.plainText(), "One\nTwo");
}

TEST(RichPayloadCodecTest, AttachmentsLinksAndOddValuesDecodeAsTheModelExpects) {
    // An underline style of 0 still decodes as underlined, as checked on run 2: the presence of
    // the attribute decides, not its value.
    TextAttributes zeroUnderline;
    zeroUnderline.underlineStyle = 0;
    TextAttributes textLink;
    textLink.link = LinkAttribute{LinkAttribute::Kind::text, "see notes"};
    TextAttributes numberLink;
    numberLink.link = LinkAttribute{LinkAttribute::Kind::number, "42"};
    // The false flag marks a value that is not a real attachment. Run 5 must then stay editable
    // and unprotected, even though a file wrapper is present.
    TextAttributes notAnAttachment;
    notAnAttachment.attachment = AttachmentAttribute{false, FileWrapper{"x", Bytes(3)}};
    TextAttributes linkedAttachment =
        attachmentAttributes(FileWrapper{std::nullopt, std::nullopt}); // a folder
    linkedAttachment.link = LinkAttribute{LinkAttribute::Kind::url, "https://x.test/"};
    const auto payload = attributed({
        {"a", {}},
        {"\xEF\xBF\xBC", attachmentAttributes(FileWrapper{"photo.png", Bytes(2048, 1)})},
        {"u", zeroUnderline},
        {"t", textLink},
        {"n", numberLink},
        {"o", notAnAttachment},
        {"\xEF\xBF\xBC", attachmentAttributes(std::nullopt)},
        {"\xEF\xBF\xBC", linkedAttachment},
    });
    const auto document =
        kCodec
            .decode(kCodec.encodeFixture(payload, RichContentClass::attributedText),
                    RichContentClass::attributedText)
            .document;
    const auto& runs = document.blocks[0].runs;
    // The eight pieces stay separate because neighbours differ in attributes, so the index in the
    // list above is also the run index below.
    ASSERT_EQ(runs.size(), 8u);
    // Attachments are numbered apart from runs: run 1 holds attachment-0 and run 6 holds
    // attachment-1. The fixture signature joins the file name and the byte count, here photo.png
    // and 2048.
    EXPECT_EQ(runs[1].protectedObject,
              (ProtectedObject{"attachment-0", ProtectedObjectKind::attachment,
                               "fixture:photo.png:2048", std::nullopt}));
    EXPECT_FALSE(runs[1].editable);
    EXPECT_EQ(runs[1].text, "\xEF\xBF\xBC");
    EXPECT_TRUE(runs[2].style.underlined);
    EXPECT_EQ(runs[3].linkDestination, Text("see notes"));
    // A text link keeps its string as the destination, but a numeric link value yields no
    // destination at all.
    EXPECT_FALSE(runs[4].linkDestination);
    EXPECT_FALSE(runs[5].protectedObject);
    EXPECT_TRUE(runs[5].editable);
    EXPECT_EQ(runs[6].protectedObject->id, "attachment-1");
    // A missing wrapper and a folder wrapper without name or contents share the same fallback
    // signature, so a signature alone does not tell such objects apart.
    EXPECT_EQ(runs[6].protectedObject->signature, "fixture:unnamed:0");
    EXPECT_EQ(runs[7].protectedObject->signature, "fixture:unnamed:0");
    EXPECT_EQ(runs[7].linkDestination, Text("https://x.test/"));
    EXPECT_EQ(runs[7].id, "run-7");
}

TEST(RichPayloadCodecTest, PlainTextDecodesLineByLine) {
    const auto result = kCodec.decode(toBytes("ab\nc\n"), RichContentClass::plainText);
    EXPECT_EQ(result.document, RichSelectionDocument::plainText("ab\nc\n"));
    // The newlines occupy units 2 and 4 and belong to no run. So "c" sits at 3, and the trailing
    // newline opens a third, empty line at 5.
    EXPECT_EQ(result.runRanges,
              (std::unordered_map<Text, UTF16TextRange>{{"block-0-run-0", {0, 2}},
                                                        {"block-1-run-0", {3, 1}},
                                                        {"block-2-run-0", {5, 0}}}));
    // The emoji takes two UTF-16 units and the CR LF pair takes two more, which puts "x" at 4.
    // Counting bytes or code points, or treating CR LF as one unit, would give another offset.
    EXPECT_EQ(kCodec.decode(toBytes("\xF0\x9F\x98\x80\r\nx"), RichContentClass::plainText)
                  .runRanges.at("block-1-run-0"),
              UTF16TextRange(4, 1));

    // Gives the error case, or an empty optional when decoding succeeds, so a payload that is
    // wrongly accepted fails the comparison.
    const auto decodeError = [](const Bytes& payload, RichContentClass format) {
        try {
            kCodec.decode(payload, format);
            return std::optional<CodecCase>();
        } catch (const RichPayloadCodecError& error) {
            return std::optional(error.errorCase());
        }
    };
    // The byte FF cannot occur in UTF-8, so the payload is malformed even though its first byte is
    // plain ASCII.
    EXPECT_EQ(decodeError(Bytes{'a', 0xFF}, RichContentClass::plainText),
              CodecCase::malformedPayload);
    EXPECT_EQ(decodeError(toBytes("x"), RichContentClass::webArchive),
              CodecCase::unsupportedContentClass);
    EXPECT_EQ(decodeError(toBytes("x"), RichContentClass::appPrivate),
              CodecCase::unsupportedContentClass);
    // Plain text keeps the characters and drops every attribute.
    EXPECT_EQ(kCodec.encodeFixture(richSample(), RichContentClass::plainText),
              toBytes(richSample().utf8()));
    EXPECT_THROW(kCodec.encodeFixture(richSample(), RichContentClass::webArchive),
                 RichPayloadCodecError);
}

TEST(RichPayloadCodecTest, PatchRefusesStructuralScriptsMismatchesAndProtectedRuns) {
    const auto payload = kCodec.encodeFixture(
        attributed(
            {{"Hello ", {}}, {"\xEF\xBF\xBC", attachmentAttributes(FileWrapper{"a", Bytes(4)})}}),
        RichContentClass::rtf);
    const auto rtf = RichContentClass::rtf;

    // The payload is unreadable as RTF on purpose. Getting the structural error back shows that
    // the script is judged before the payload is decoded. Both the flag alone and a split
    // operation with the flag off are enough for a refusal.
    RichEditScript structural = scriptFor(payload, rtf, {});
    structural.allowsStructuralEdits = true;
    EXPECT_EQ(errorOf<CodecCase>(patch(toBytes("not rtf"), rtf, structural)),
              CodecCase::structuralEditUnsupported);
    EXPECT_EQ(errorOf<CodecCase>(
                  patch(toBytes("not rtf"), rtf, scriptFor(payload, rtf, {splitOp("run-0", 1)}))),
              CodecCase::structuralEditUnsupported);

    RichEditScript otherSource = scriptFor(payload, rtf, {});
    // The invariant is changed after construction, so the script no longer fits the payload it was
    // made from. The refusal comes even though there are no operations to apply.
    otherSource.sourceInvariant.blockIDs = {"block-9"};
    EXPECT_EQ(errorOf<CodecCase>(patch(payload, rtf, otherSource)),
              CodecCase::sourceInvariantMismatch);
    EXPECT_EQ(errorOf<CodecCase>(patch(toBytes("x"), RichContentClass::plainText, otherSource)),
              CodecCase::sourceInvariantMismatch);
    // This refusal arrives as a document error and not as a codec error, because run-1 is the
    // attachment and cannot be edited.
    EXPECT_EQ(errorOf<DocumentCase>(
                  patch(payload, rtf, scriptFor(payload, rtf, {replaceOp("run-1", 0, 1, "x")}))),
              DocumentCase::protectedRun);
    // A script made from the RTF payload is offered with different bytes in another format. The
    // text "x" can be read as HTML, so the failure is the mismatch and not a malformed payload.
    EXPECT_EQ(errorOf<CodecCase>(
                  patch(toBytes("x"), RichContentClass::html, scriptFor(payload, rtf, {}))),
              CodecCase::sourceInvariantMismatch);
    EXPECT_EQ(errorOf<CodecCase>(
                  patch(payload, RichContentClass::webArchive, scriptFor(payload, rtf, {}))),
              CodecCase::unsupportedContentClass);

    // The decoded document shows no protected object for this value, so the run counts as
    // editable. The payload still carries an attachment attribute on both characters, and
    // replacing one of them would drop it, which the codec refuses.
    TextAttributes notAnAttachment;
    notAnAttachment.attachment = AttachmentAttribute{false, std::nullopt};
    const auto odd = kCodec.encodeFixture(attributed({{"ab", notAnAttachment}}),
                                          RichContentClass::attributedText);
    EXPECT_EQ(errorOf<CodecCase>(patch(odd, RichContentClass::attributedText,
                                       scriptFor(odd, RichContentClass::attributedText,
                                                 {replaceOp("run-0", 0, 1, "x")}))),
              CodecCase::protectedObjectWouldBeLost);
    // The insertion covers no existing character, so no attachment attribute is lost and the same
    // run accepts it.
    EXPECT_EQ(patchedText(patch(odd, RichContentClass::attributedText,
                                scriptFor(odd, RichContentClass::attributedText,
                                          {replaceOp("run-0", 0, 0, "x")})),
                          RichContentClass::attributedText),
              "xab");
}

TEST(RichPayloadCodecTest, PatchEditsThePayloadInPlaceAndVerifiesIt) {
    const auto bold = fontAttributes("Helvetica", true);
    const auto link = linkAttributes("https://x.test/");
    // In payload units the runs start at 0, 6, 10, 15, 19 and 20, and the text ends at 24.
    // Operation ranges count from the start of their run, so offset 1 in run-2 is payload offset
    // 11.
    const auto source =
        attributed({{"Hello ", {}},
                    {"bold", bold},
                    {" and ", {}},
                    {"link", link},
                    {"\xEF\xBF\xBC", attachmentAttributes(FileWrapper{"a.pdf", Bytes(10)})},
                    {" end", fontAttributes(std::nullopt, false, true)}});

    for (const auto format : {RichContentClass::attributedText, RichContentClass::rtf,
                              RichContentClass::rtfd, RichContentClass::html}) {
        SCOPED_TRACE(std::string(rawValue(format)));
        const auto payload = kCodec.encodeFixture(source, format);
        // Builds the script from the same payload it patches, so the invariant matches at the
        // start and each outcome depends on the operations alone.
        const auto edit = [&](std::vector<RichEditOperation> operations) {
            return patch(payload, format, scriptFor(payload, format, operations));
        };

        // Order in the script does not matter across runs.
        const auto forward =
            edit({replaceOp("run-0", 0, 5, "Howdy"), replaceOp("run-2", 1, 3, "or")});
        const auto backward =
            edit({replaceOp("run-2", 1, 3, "or"), replaceOp("run-0", 0, 5, "Howdy")});
        ASSERT_TRUE(std::holds_alternative<Bytes>(forward));
        EXPECT_EQ(std::get<Bytes>(forward), std::get<Bytes>(backward));
        const auto edited = kCodec.decode(std::get<Bytes>(forward), format).document;
        EXPECT_EQ(edited.plainText(), "Howdy bold or link\xEF\xBF\xBC end");
        // Object ids, kinds and signatures must be the same before and after text edits elsewhere
        // in the block.
        EXPECT_EQ(edited.protectedObjects(),
                  kCodec.decode(payload, format).document.protectedObjects());

        // An insertion at a run's end takes the attributes of the next run's first character,
        // but never its attachment; at the very end it takes those of the last character.
        const auto atRunEnd =
            kCodec.decode(std::get<Bytes>(edit({replaceOp("run-0", 6, 0, "X")})), format);
        EXPECT_EQ(atRunEnd.document.blocks[0].runs[1].text, "Xbold");
        EXPECT_TRUE(atRunEnd.document.blocks[0].runs[1].style.bold);
        // The "!" goes in at offset 19, right before the attachment. It comes back as a plain run
        // of its own without the link of run-3, and the attachment moves from run 4 to run 5.
        const auto beforeAttachment =
            kCodec.decode(std::get<Bytes>(edit({replaceOp("run-3", 4, 0, "!")})), format);
        EXPECT_EQ(beforeAttachment.document.blocks[0].runs[4], textRun("run-4", "!"));
        EXPECT_TRUE(beforeAttachment.document.blocks[0].runs[5].protectedObject);
        const auto atEnd =
            kCodec.decode(std::get<Bytes>(edit({replaceOp("run-5", 4, 0, "!")})), format);
        EXPECT_EQ(atEnd.document.blocks[0].runs[5].text, " end!");
        EXPECT_TRUE(atEnd.document.blocks[0].runs[5].style.italic);

        // An insertion at the end of one run and a replacement at the start of the next share a
        // payload offset: in script order, the replacement first agrees with the executor.
        EXPECT_EQ(patchedText(edit({replaceOp("run-1", 0, 2, "BO"), replaceOp("run-0", 6, 0, "+")}),
                              format),
                  "Hello +BOld and link\xEF\xBF\xBC end");
        EXPECT_EQ(errorOf<CodecCase>(
                      edit({replaceOp("run-0", 6, 0, "+"), replaceOp("run-1", 0, 2, "BO")})),
                  CodecCase::encodedPayloadInvalid);

        // Deleting a whole run renumbers the runs after it, so the link's run id moves.
        EXPECT_EQ(errorOf<CodecCase>(edit({replaceOp("run-1", 0, 4, "")})),
                  CodecCase::encodedPayloadInvalid);

        // Without operations the payload is encoded afresh.
        const auto unchanged = edit({});
        ASSERT_TRUE(std::holds_alternative<Bytes>(unchanged));
        // Only the decoded results are compared, because a fresh encoding need not repeat the
        // original bytes.
        EXPECT_EQ(kCodec.decode(std::get<Bytes>(unchanged), format),
                  kCodec.decode(payload, format));
    }
}

TEST(RichPayloadCodecTest, PlainTextPatchJoinsTheEditedLines) {
    // The second line is edited before the first in the script. Each range is relative to its own
    // line, so "!" at 3 lands after "one", and the untouched newline joins the lines again.
    const auto payload = toBytes("one\ntwo");
    const auto script =
        scriptFor(payload, RichContentClass::plainText,
                  {replaceOp("block-1-run-0", 0, 3, "2"), replaceOp("block-0-run-0", 3, 0, "!")});
    EXPECT_EQ(std::get<Bytes>(patch(payload, RichContentClass::plainText, script)),
              toBytes("one!\n2"));
}

} // namespace
} // namespace murla
