/*
 * Packs a text and its attachments into one byte block and reads such a block back. Reading walks
 * the block once through a bounds-checked cursor, sorts the entries into the RTF text and a map of
 * attachments, and parses the RTF only after the whole block has been accepted. Writing goes the
 * other way: the RTF writer fills the map first, then the magic, the text entry and the map's
 * entries are appended.
 */
#include "integration/document/RtfdContainer.hpp"

#include "integration/document/RichPayloadCodecError.hpp"
#include "integration/document/RtfFormat.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace murla {

namespace {

constexpr std::string_view kMagic = "murla-rtfd 1\n";
constexpr std::string_view kTextEntry = "TXT.rtf";
constexpr std::size_t kMaxEntries = 4096;
constexpr std::size_t kMaxNameLength = 255;

[[noreturn]] void malformed() {
    throw RichPayloadCodecError(RichPayloadCodecError::Case::malformedPayload);
}

class Cursor {
public:
    // Only a reference is kept, and the views from take point into the same bytes, so the
    // container must outlive both.
    explicit Cursor(const Bytes& bytes) : bytes_(bytes) {}

    bool atEnd() const { return position_ == bytes_.size(); }

    std::uint32_t u32() {
        const auto raw = take(4);
        return (std::uint32_t(raw[0]) << 24) | (std::uint32_t(raw[1]) << 16) |
               (std::uint32_t(raw[2]) << 8) | std::uint32_t(raw[3]);
    }

    // A declared length is checked against what is left before anything is copied.
    std::basic_string_view<std::uint8_t> take(std::size_t count) {
        // position_ never passes the size, so the subtraction cannot wrap, whereas position_ +
        // count could. With 10 bytes and position 6, a count of 5 is refused and 4 leaves the
        // cursor at the end.
        if (count > bytes_.size() - position_) {
            malformed();
        }
        const std::basic_string_view<std::uint8_t> out(bytes_.data() + position_, count);
        position_ += count;
        return out;
    }

private:
    const Bytes& bytes_;
    std::size_t position_ = 0;
};

void putU32(Bytes& out, std::size_t value) {
    if (value > UINT32_MAX) {
        throw std::length_error("attachment too large for the RTFD container");
    }
    // Highest byte first, as u32 reads it: 258 becomes 0, 0, 1, 2.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

void putEntry(Bytes& out, std::string_view name, std::basic_string_view<std::uint8_t> contents) {
    putU32(out, name.size());
    out.insert(out.end(), name.begin(), name.end());
    putU32(out, contents.size());
    out.insert(out.end(), contents.begin(), contents.end());
}

} // namespace

AttributedString readRtfd(const Bytes& container) {
    Cursor cursor(container);
    const auto magic = cursor.take(kMagic.size());
    if (!std::equal(magic.begin(), magic.end(), kMagic.begin())) {
        malformed();
    }
    RtfAttachmentFiles files;
    std::optional<std::string> text;
    std::size_t entries = 0;
    while (!cursor.atEnd()) {
        if (++entries > kMaxEntries) {
            malformed();
        }
        const std::uint32_t nameLength = cursor.u32();
        if (nameLength == 0 || nameLength > kMaxNameLength) {
            malformed();
        }
        const auto rawName = cursor.take(nameLength);
        std::string name(rawName.begin(), rawName.end());
        for (const char c : name) {
            // Space is refused too. Bytes from 0x80 up fail either way: they are negative where
            // char is signed and above 0x7E where it is not.
            if (c < 0x21 || c > 0x7E) {
                malformed();
            }
        }
        // The inner call runs first and moves the cursor past the length, so take starts at the
        // contents.
        const auto contents = cursor.take(cursor.u32());
        if (name == kTextEntry) {
            // The optional tells an empty text entry from a missing one, so a second entry is
            // caught even when the first had no bytes.
            if (text) {
                malformed();
            }
            text.emplace(contents.begin(), contents.end());
        } else if (!files.emplace(std::move(name), Bytes(contents.begin(), contents.end()))
                        .second) {
            malformed();
        }
    }
    if (!text) {
        malformed();
    }
    return readRtf(*text, &files);
}

Bytes writeRtfd(const AttributedString& text) {
    RtfAttachmentFiles files;
    const std::string rtf = writeRtf(text, &files);
    Bytes out(kMagic.begin(), kMagic.end());
    putEntry(out, kTextEntry, {reinterpret_cast<const std::uint8_t*>(rtf.data()), rtf.size()});
    // The map iterates in name order, so the attachments follow the text sorted by name.
    for (const auto& [name, contents] : files) {
        putEntry(out, name, {contents.data(), contents.size()});
    }
    return out;
}

} // namespace murla
