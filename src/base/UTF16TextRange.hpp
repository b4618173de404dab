#pragma once

// A stretch of text counted in UTF-16 code units, the unit in which editors exchange positions.
// The fields are stored as given; whether they describe a usable range is for upperBound to say,
// and every range check goes through it.

#include "base/Hash.hpp"
#include "base/JsonFwd.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace murla {

struct UTF16TextRange {
    std::int64_t location = 0;
    std::int64_t length = 0;

    UTF16TextRange() = default;
    UTF16TextRange(std::int64_t location, std::int64_t length)
        : location(location), length(length) {}

    // location + length; absent when either field is negative or the sum leaves int64.
    std::optional<std::int64_t> upperBound() const;

    bool operator==(const UTF16TextRange&) const = default;
};

OrderedJson toJson(const UTF16TextRange& range);
void fromJson(const JsonReader& reader, UTF16TextRange& range);

} // namespace murla

template <> struct std::hash<murla::UTF16TextRange> {
    std::size_t operator()(const murla::UTF16TextRange& range) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(range.location);
        murla::hashCombine(seed, std::hash<std::int64_t>{}(range.length));
        return seed;
    }
};
