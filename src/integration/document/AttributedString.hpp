#pragma once

// A UTF-16 text with runs of character attributes: the shape in which formatted payloads (RTF,
// RTFD, HTML, archived attributed text) are read, patched and written again. Runs are kept as the
// longest stretches of equal attributes, so two strings with the same characters and the same
// attribute at every index are equal however they were built.

#include "base/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// What a font says about a run. A font is present whenever a payload names a family or a face
// trait; traits come with the font, as in the payload formats.
struct FontAttribute {
    std::optional<std::string> family;
    bool bold = false;
    bool italic = false;
    bool monospace = false;

    bool operator==(const FontAttribute&) const = default;
};

// A link value keeps the type it was stored with: only URLs and texts count as link destinations.
struct LinkAttribute {
    enum class Kind { url, text, number };
    Kind kind = Kind::url;
    std::string value;

    bool operator==(const LinkAttribute&) const = default;
};

// The file behind an attachment. Without regular contents it stands for a folder.
struct FileWrapper {
    std::optional<std::string> preferredFilename; // a label only, never used as a path
    std::optional<Bytes> regularFileContents;

    bool operator==(const FileWrapper&) const = default;
};

// The value under the attachment key: a text attachment (with or without a file), or some other
// object that payloads may carry there and that is not an attachment.
struct AttachmentAttribute {
    bool isTextAttachment = true;
    std::optional<FileWrapper> fileWrapper;

    bool operator==(const AttachmentAttribute&) const = default;
};

struct TextAttributes {
    std::optional<FontAttribute> font;
    // Present means the key is set, whatever the style value (0 included).
    std::optional<std::int64_t> underlineStyle;
    std::optional<std::int64_t> strikethroughStyle;
    std::optional<LinkAttribute> link;
    std::optional<AttachmentAttribute> attachment;

    bool operator==(const TextAttributes&) const = default;
};

class AttributedString {
public:
    struct Run {
        std::size_t location = 0;
        std::size_t length = 0;
        TextAttributes attributes;

        bool operator==(const Run&) const = default;
    };

    AttributedString() = default;
    explicit AttributedString(std::u16string text, const TextAttributes& attributes = {});
    static AttributedString fromUtf8(std::string_view text, const TextAttributes& attributes = {});

    std::size_t length() const { return text_.size(); }
    const std::u16string& string() const { return text_; }
    // Lone surrogates come out as U+FFFD.
    std::string utf8() const;
    std::string utf8(std::size_t location, std::size_t length) const;

    void append(std::u16string_view text, const TextAttributes& attributes);
    void append(const AttributedString& other);

    // The longest stretches of equal attributes, in order of location.
    std::vector<Run> runs() const;
    // `index` must be below length().
    const TextAttributes& attributesAt(std::size_t index) const;

    // Replaces [location, location + length) (which must lie inside the text). New characters
    // take the attributes of the first replaced character, or of the one before an insertion.
    void replaceCharacters(std::size_t location, std::size_t length, std::u16string_view text);
    // Sets exactly these attributes over the range (which must lie inside the text).
    void setAttributes(std::size_t location, std::size_t length, const TextAttributes& attributes);

    bool operator==(const AttributedString&) const = default;

private:
    struct Span {
        std::size_t length = 0;
        TextAttributes attributes;

        bool operator==(const Span&) const = default;
    };

    // Cuts the span that holds `position` so that a span starts there; returns that span's index
    // (spans_.size() at the end).
    std::size_t splitAt(std::size_t position);
    void coalesce();
    // Puts `span` in place of the spans over [location, location + length).
    void replaceSpans(std::size_t location, std::size_t length, Span span);

    std::u16string text_;
    std::vector<Span> spans_; // no empty spans, no two equal neighbours
};

} // namespace murla
