#pragma once

// A stretch of a selection that a rewrite must keep byte for byte (a link, an address, code, a
// mention, an embedded object). Positions are UTF-16 code units so that they agree with the
// platform's text ranges and the capture records that store them.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"

#include <array>
#include <cstdint>

namespace murla {

// Declared in raw-value order, so the built-in ordering of the enumeration is the raw-value
// ordering the capture records sort by.
enum class ProtectedSpanKind {
    emailAddress,
    embeddedObjectPlaceholder,
    fencedCodeBlock,
    inlineCode,
    mentionReference,
    url,
};

template <> struct EnumTable<ProtectedSpanKind> {
    static constexpr std::array entries{
        EnumEntry{ProtectedSpanKind::emailAddress, "email_address"},
        EnumEntry{ProtectedSpanKind::embeddedObjectPlaceholder, "embedded_object_placeholder"},
        EnumEntry{ProtectedSpanKind::fencedCodeBlock, "fenced_code_block"},
        EnumEntry{ProtectedSpanKind::inlineCode, "inline_code"},
        EnumEntry{ProtectedSpanKind::mentionReference, "mention_reference"},
        EnumEntry{ProtectedSpanKind::url, "url"},
    };
};

struct ProtectedSpan {
    ProtectedSpanKind kind = ProtectedSpanKind::emailAddress;
    std::int64_t location = 0; // UTF-16 code units from the start of the text
    std::int64_t length = 0;   // UTF-16 code units

    ProtectedSpan() = default;
    // Negative positions are clamped to 0 (decoding keeps stored values as they are).
    ProtectedSpan(ProtectedSpanKind kind, std::int64_t location, std::int64_t length);

    std::int64_t endLocation() const { return location + length; }
    bool isEmpty() const { return length == 0; }
    // Touching spans do not overlap.
    bool overlaps(const ProtectedSpan& other) const;

    bool operator==(const ProtectedSpan&) const = default;
};

// By location, then length (shorter first), then kind.
bool operator<(const ProtectedSpan& a, const ProtectedSpan& b);

OrderedJson toJson(const ProtectedSpan& span);
void fromJson(const JsonReader& reader, ProtectedSpan& span);

} // namespace murla
