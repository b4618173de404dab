/*
 * Builds attributed strings for tests from plain values. The small helpers each fill one kind of
 * attribute in a fresh TextAttributes, and `attributed` joins text and attribute pairs into one
 * string. Two producers stand at the end: a fixed sample put together from the helpers, and a
 * random one driven by the caller's generator, whose state moves on with each call. In both, the
 * text of an attachment is the single character U+FFFC.
 */
#pragma once

// Attributed strings for payload tests.

#include "integration/document/AttributedString.hpp"

#include <random>
#include <string>

namespace murla::testing {

// The font is set whatever the arguments are: with no family and no flags the result holds a
// present font attribute that names nothing, which is not the same as having no font.
inline TextAttributes fontAttributes(std::optional<std::string> family, bool bold = false,
                                     bool italic = false, bool monospace = false) {
    TextAttributes attributes;
    attributes.font = FontAttribute{std::move(family), bold, italic, monospace};
    return attributes;
}

inline TextAttributes linkAttributes(std::string url) {
    TextAttributes attributes;
    attributes.link = LinkAttribute{LinkAttribute::Kind::url, std::move(url)};
    return attributes;
}

// The attachment attribute is present even for a missing wrapper, so a test can tell an attachment
// without a file from text without an attachment.
inline TextAttributes attachmentAttributes(std::optional<FileWrapper> wrapper) {
    TextAttributes attributes;
    // Filled in place: g++ 12 with sanitizers falsely warns that moving an empty wrapper reads it.
    attributes.attachment.emplace();
    if (wrapper) {
        attributes.attachment->fileWrapper.emplace(std::move(*wrapper));
    }
    return attributes;
}

inline AttributedString
attributed(std::initializer_list<std::pair<std::string, TextAttributes>> pieces) {
    // Pieces are appended in list order, and an empty list gives an empty string.
    AttributedString out;
    for (const auto& [text, attributes] : pieces) {
        out.append(AttributedString::fromUtf8(text, attributes));
    }
    return out;
}

// Every attribute the payload formats carry, over text that needs escaping in each of them.
inline AttributedString richSample() {
    TextAttributes styled = fontAttributes("Times New Roman", true, true);
    styled.underlineStyle = 1;
    styled.strikethroughStyle = 1;
    TextAttributes linkedCode = fontAttributes("Courier", false, false, true);
    linkedCode.link = LinkAttribute{LinkAttribute::Kind::url, "https://example.com/a?b=1&c=2"};
    // The accented words use both forms, a composed U+00E9 and an "e" followed by U+0301, and the
    // emoji lies outside the BMP, so offsets in UTF-8, UTF-16 and characters all differ. The three
    // attachments are a named file with contents, an attachment with no wrapper, and a wrapper
    // with neither name nor contents. The last piece holds a U+2028 line separator, not a newline.
    return attributed({
        {"Plain {braces} \\ <tags> & \"quotes\"\n", {}},
        {"styled caf\xC3\xA9 e\xCC\x81 \xF0\x9F\x98\x80", styled},
        {"\tcode", linkedCode},
        {"\xEF\xBF\xBC", attachmentAttributes(FileWrapper{"report; v2.pdf", Bytes(2048, 0x25)})},
        {" between ", fontAttributes(std::nullopt, true)},
        {"\xEF\xBF\xBC", attachmentAttributes(std::nullopt)},
        {"\xEF\xBF\xBC", attachmentAttributes(FileWrapper{std::nullopt, std::nullopt})},
        {" end\xE2\x80\xA8line", {}},
    });
}

// A random attributed string over characters every format keeps.
inline AttributedString randomAttributed(std::mt19937& random) {
    static const std::vector<std::string> pieces{"a",
                                                 "Z",
                                                 " ",
                                                 "  ",
                                                 "\n",
                                                 "\t",
                                                 "{",
                                                 "}",
                                                 "\\",
                                                 "<",
                                                 "&",
                                                 ";",
                                                 "\"",
                                                 "\xC3\xA9",
                                                 "e\xCC\x81",
                                                 "\xF0\x9F\x98\x80",
                                                 "\xE4\xB8\xAD",
                                                 "\r"};
    // Draws from 0 to n - 1. The count must be at least 1, since n - 1 would wrap around for 0.
    const auto pick = [&](std::size_t n) {
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    AttributedString out;
    // Between zero and five runs, so an empty string is one of the results.
    for (std::size_t run = pick(6); run > 0; --run) {
        TextAttributes attributes;
        if (pick(2) == 0) {
            attributes.font =
                FontAttribute{pick(2) ? std::optional<std::string>("Serif Pro") : std::nullopt,
                              pick(2) == 0, pick(2) == 0, pick(2) == 0};
            // A font with no family and no flag carries nothing to write, so the attribute is
            // cleared rather than left present and empty.
            if (!attributes.font->family && !attributes.font->bold && !attributes.font->italic &&
                !attributes.font->monospace) {
                attributes.font.reset();
            }
        }
        if (pick(3) == 0) {
            attributes.underlineStyle = 1;
        }
        if (pick(3) == 0) {
            attributes.strikethroughStyle = 1;
        }
        // With only three possible addresses, neighbouring runs sometimes share the same link.
        if (pick(4) == 0) {
            attributes.link = LinkAttribute{LinkAttribute::Kind::url,
                                            "https://x.test/" + std::to_string(pick(3))};
        }
        std::string text;
        // An attachment run keeps the font, line styles and link drawn above, but its text is
        // exactly one U+FFFC. The file may be empty, as its size is drawn from 0 to 39 bytes.
        if (pick(6) == 0) {
            attributes.attachment = AttachmentAttribute{
                true, FileWrapper{"f" + std::to_string(pick(9)), Bytes(pick(40), 7)}};
            text = "\xEF\xBF\xBC";
        } else {
            // At least one piece is taken, so a run's text is never empty. "\r" and "\n" are
            // separate pieces and can meet by chance as a line end of two characters.
            for (std::size_t n = pick(6) + 1; n > 0; --n) {
                text += pieces[pick(pieces.size())];
            }
        }
        out.append(AttributedString::fromUtf8(text, attributes));
    }
    return out;
}

} // namespace murla::testing
