/*
 * These tests look below the codec at the attributed string and at the archive, RTF, RTFD and HTML
 * readers and writers. The attributed string keeps its runs in merged form, which every format
 * relies on when ranges are compared. Round trips use the archive as the reference, since it must
 * keep each attribute exactly, while the other formats need to agree only on what the document
 * model shows. Fixed samples then cover RTF and HTML from other writers, and damaged input must
 * end in the malformed payload error.
 */
#include "integration/document/AttributedStringArchive.hpp"
#include "integration/document/HtmlFormat.hpp"
#include "integration/document/RichPayloadCodec.hpp"
#include "integration/document/RichPayloadCodecError.hpp"
#include "integration/document/RtfFormat.hpp"
#include "integration/document/RtfdContainer.hpp"

#include "AttributedFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace murla::testing;

// The formats that carry attributes. Plain text is left out because a round trip through it would
// lose them.
constexpr RichContentClass kFormats[] = {RichContentClass::attributedText, RichContentClass::rtf,
                                         RichContentClass::rtfd, RichContentClass::html};

TEST(AttributedStringTest, RunsAreTheLongestStretchesOfEqualAttributes) {
    const auto bold = fontAttributes(std::nullopt, true);
    // "ab" and "cd" have equal attributes and merge into one run of length 4, and the empty piece
    // leaves no run behind.
    AttributedString text = attributed({{"ab", {}}, {"cd", {}}, {"ef", bold}, {"", {}}});
    EXPECT_EQ(text.runs(), (std::vector<AttributedString::Run>{{0, 4, {}}, {4, 2, bold}}));

    // Making units 2 and 3 bold must also join them with the bold "ef", giving one run of length 4
    // and not two adjacent equal runs.
    text.setAttributes(2, 2, bold);
    EXPECT_EQ(text.runs(), (std::vector<AttributedString::Run>{{0, 2, {}}, {2, 4, bold}}));
    // New text takes the attributes of the first replaced character, or of the one before an
    // insertion at the end.
    text.replaceCharacters(1, 2, u"XYZ");
    EXPECT_EQ(text.utf8(), "aXYZdef");
    EXPECT_EQ(text.runs(), (std::vector<AttributedString::Run>{{0, 4, {}}, {4, 3, bold}}));
    text.replaceCharacters(7, 0, u"!");
    EXPECT_EQ(text.attributesAt(7), bold);
    // Removing all 8 units must leave a string equal to a new one, with no empty run or leftover
    // attributes.
    text.replaceCharacters(0, 8, u"");
    EXPECT_TRUE(text.runs().empty());
    EXPECT_EQ(text, AttributedString());
}

TEST(RichPayloadFormatsTest, ArchiveKeepsEveryAttributeExactly) {
    AttributedString sample = richSample();
    // Holds values the document model would flatten or ignore: a zero underline, a numeric link
    // and an attachment value that is not an attachment. The archive must still return them
    // unchanged, so whole strings are compared.
    TextAttributes odd;
    odd.underlineStyle = 0;
    odd.link = LinkAttribute{LinkAttribute::Kind::number, "3"};
    odd.attachment = AttachmentAttribute{false, std::nullopt};
    sample.append(u"odd", odd);
    EXPECT_EQ(unarchiveAttributedString(archiveAttributedString(sample)), sample);
}

// What the rich document model sees must survive every format's writer and reader.
TEST(RichPayloadFormatsTest, EachFormatReadsBackWhatItWrote) {
    const CocoaRichPayloadCodec codec;
    const auto check = [&](const AttributedString& text, RichContentClass format) {
        const auto bytes = codec.encodeFixture(text, format);
        const auto reread = codec.decode(bytes, format);
        const auto expected =
            codec.decode(codec.encodeFixture(text, RichContentClass::attributedText),
                         RichContentClass::attributedText);
        // Only blocks and run ranges are compared. The documents as wholes differ by design, as
        // each records its own source format and flavour.
        EXPECT_EQ(reread.document.blocks, expected.document.blocks);
        EXPECT_EQ(reread.runRanges, expected.runRanges);
    };
    for (const auto format : kFormats) {
        SCOPED_TRACE(std::string(rawValue(format)));
        check(richSample(), format);
        // The fixed seed is set again for each format, so all formats start from the same random
        // sequence and a failure can be repeated. The loop stops at the first failure, and the
        // trace gives the format and the index of the sample.
        std::mt19937 random(7);
        for (int i = 0; i < 300 && !HasFailure(); ++i) {
            SCOPED_TRACE(i);
            check(randomAttributed(random), format);
        }
    }
}

TEST(RichPayloadFormatsTest, ForeignRtfAndHtmlReadTheirCommonForms) {
    const auto rtf =
        readRtf("{\\rtf1\\ansi{\\fonttbl\\f0\\fswiss Helvetica;\\f1\\fmodern Courier New;}"
                "{\\*\\generator Other 1.0;}{\\colortbl;\\red0\\green0\\blue0;}"
                "\\f0 caf\\'e9 \\'93q\\'94 \\b bold\\b0  \\ul u\\ulnone  \\uc2\\u8364 xy\\uc1 "
                "{\\field{\\*\\fldinst HYPERLINK \"https://x.test/\"}{\\fldrslt link}}"
                "{\\f1 mono}\\par\n{\\pict\\pngblip 0011}next}");
    EXPECT_EQ(rtf.utf8(),
              "caf\xC3\xA9 \xE2\x80\x9Cq\xE2\x80\x9D bold u \xE2\x82\xAClinkmono\nnext");
    const auto runs = rtf.runs();
    // Finds the first run whose whole text equals the argument, so it also checks that the run's
    // borders are right. A miss records a failure and returns empty attributes, which lets the
    // remaining checks run.
    const auto runWith = [&](std::string_view text) {
        for (const auto& run : runs) {
            if (rtf.utf8(run.location, run.length) == text) {
                return run.attributes;
            }
        }
        ADD_FAILURE() << "no run " << text;
        return TextAttributes{};
    };
    EXPECT_EQ(runWith("bold").font, (FontAttribute{"Helvetica", true, false, false}));
    EXPECT_TRUE(runWith("u").underlineStyle);
    EXPECT_EQ(runWith("link").link, (LinkAttribute{LinkAttribute::Kind::url, "https://x.test/"}));
    EXPECT_EQ(runWith("mono").font, (FontAttribute{"Courier New", false, false, true}));

    const auto html = readHtml(
        "<html><head><title>T</title><style>b{}</style></head><body>"
        "<p>One  <strong>two</strong>\n<em>three</em></p><p><a href=\"https://x.test/\">l</a>"
        "<span style=\"font-weight: bold; font-family: 'Fira Sans', serif\">f</span>"
        "<img src=\"data:image/png;base64,AAEC\"><img src=\"https://x.test/i.png\">"
        "<br>x&amp;y</p><script>no()</script></body></html>");
    // Runs of white space collapse to one space, a paragraph boundary and a <br> each give one
    // newline, and title, style and script contents add no text. Both images become U+FFFC.
    EXPECT_EQ(html.utf8(), "One two three\nlf\xEF\xBF\xBC\xEF\xBF\xBC\nx&y");
    const auto images = html.runs();
    const auto attachmentAt = [&](std::size_t index) {
        return html.attributesAt(index).attachment;
    };
    const std::size_t firstImage = html.string().find(u'\uFFFC');
    ASSERT_TRUE(attachmentAt(firstImage));
    // The base64 text AAEC decodes to the bytes 0, 1 and 2. The image behind a web address gets an
    // attachment without a file wrapper, so its contents are not available from the decoded
    // string.
    EXPECT_EQ(attachmentAt(firstImage)->fileWrapper->regularFileContents, (Bytes{0, 1, 2}));
    EXPECT_FALSE(attachmentAt(firstImage + 1)->fileWrapper);
    // The character before the first image is the "f" from the span. Its font is the first family
    // in the style list, without the quotes, and the fallback "serif" is ignored.
    EXPECT_EQ(html.attributesAt(firstImage - 1).font,
              (FontAttribute{"Fira Sans", true, false, false}));
}

TEST(RichPayloadFormatsTest, HostileInputsFailCleanly) {
    const std::string deepRtf =
        "{\\rtf1 " + std::string(5000, '{') + "x" + std::string(5000, '}') + "}";
    std::string deepHtml = "<html><body>";
    for (int i = 0; i < 5000; ++i) {
        deepHtml += "<span>";
    }
    deepHtml += "x</body></html>";
    // After the header line comes a four-byte name length of 7, the name TXT.rtf and a four-byte
    // size of 0xFFFFFFF0, followed by a single byte of content. The reader must compare the
    // declared size with the bytes that remain.
    Bytes hugeEntry = toBytes("murla-rtfd 1\n");
    hugeEntry.insert(hugeEntry.end(), {0, 0, 0, 7});
    const std::string name = "TXT.rtf";
    hugeEntry.insert(hugeEntry.end(), name.begin(), name.end());
    hugeEntry.insert(hugeEntry.end(), {0xFF, 0xFF, 0xFF, 0xF0, '{'});

    // Each payload breaks one rule of its format, such as three hex digits that do not fill whole
    // bytes, or a run of length 3 over a two-character string. Deep nesting is included because it
    // must end in an error and not exhaust the stack.
    const struct {
        const char* name;
        RichContentClass format;
        Bytes payload;
    } cases[] = {
        {"rtf nesting", RichContentClass::rtf, toBytes(deepRtf)},
        {"rtf unbalanced", RichContentClass::rtf, toBytes("{\\rtf1 {\\b x}")},
        {"rtf broken hex escape", RichContentClass::rtf, toBytes("{\\rtf1 \\'g1}")},
        {"rtf cut escape", RichContentClass::rtf, toBytes("{\\rtf1 \\'")},
        {"rtf binary past the end", RichContentClass::rtf, toBytes("{\\rtf1 \\bin999999 ab}")},
        {"rtf huge parameter", RichContentClass::rtf, toBytes("{\\rtf1 \\u123456789012345 x}")},
        {"rtf odd attachment data", RichContentClass::rtf,
         toBytes("{\\rtf1 {\\mattach{\\*\\mattachwrapper{\\*\\mattachdata abc}}x}}")},
        {"not rtf", RichContentClass::rtf, toBytes("hello")},
        {"html nesting", RichContentClass::html, toBytes(deepHtml)},
        {"rtfd huge declared size", RichContentClass::rtfd, hugeEntry},
        {"rtfd truncated header", RichContentClass::rtfd, toBytes("murla-rt")},
        {"rtfd without text", RichContentClass::rtfd, toBytes("murla-rtfd 1\n")},
        {"archive runs past the string", RichContentClass::attributedText,
         toBytes(R"({"archive":"murla.attributed-string","version":1,"string":"ab",)"
                 R"("runs":[{"length":3,"attributes":{}}]})")},
        {"archive with a mistyped attribute", RichContentClass::attributedText,
         toBytes(R"({"archive":"murla.attributed-string","version":1,"string":"ab",)"
                 R"("runs":[{"length":2,"attributes":{"font":{"bold":"yes"}}}]})")},
        {"archive nesting", RichContentClass::attributedText,
         toBytes(std::string(100000, '[') + std::string(100000, ']'))},
    };
    const CocoaRichPayloadCodec codec;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            codec.decode(c.payload, c.format);
            // Reached only when decoding returns normally. An exception of another type is not
            // caught below, so it fails the test as well.
            ADD_FAILURE() << "accepted";
        } catch (const RichPayloadCodecError& error) {
            EXPECT_EQ(error.errorCase(), RichPayloadCodecError::Case::malformedPayload);
        }
    }
}

} // namespace
} // namespace murla
