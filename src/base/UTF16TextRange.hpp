#pragma once

// A range of a text in UTF-16 code units: the unit in which other applications' text fields and
// the editor integration exchange positions. The fields are stored as given; every bounds check
// goes through upperBound(), which refuses negative fields and an end past the 64-bit range.

#include "base/Json.hpp"

#include <cstdint>
#include <optional>

namespace murla {

struct UTF16TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    std::optional<std::int64_t> upperBound() const;

    bool operator==(const UTF16TextRange&) const = default;
};

// {"location": …, "length": …}; both required integers, other keys ignored.
OrderedJson toJson(const UTF16TextRange& range);
void fromJson(const JsonReader& reader, UTF16TextRange& range);

} // namespace murla

template <> struct std::hash<murla::UTF16TextRange> {
    std::size_t operator()(const murla::UTF16TextRange& range) const noexcept {
        const std::size_t a = std::hash<std::int64_t>{}(range.location);
        const std::size_t b = std::hash<std::int64_t>{}(range.length);
        return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};
