/*
 * Checks and converts text ranges, with the end computed in one place and the JSON form holding
 * just the two stored fields.
 */
#include "base/UTF16TextRange.hpp"

#include "base/Json.hpp"

#include <limits>

namespace murla {

std::optional<std::int64_t> UTF16TextRange::upperBound() const {
    // Subtracting from the maximum avoids signed overflow; it relies on the sign tests before it.
    if (location < 0 || length < 0 ||
        length > std::numeric_limits<std::int64_t>::max() - location) {
        return std::nullopt;
    }
    return location + length;
}

OrderedJson toJson(const UTF16TextRange& range) {
    OrderedJson object = OrderedJson::object();
    object["location"] = range.location;
    object["length"] = range.length;
    return object;
}

void fromJson(const JsonReader& reader, UTF16TextRange& range) {
    range.location = reader.requireInt64("location");
    range.length = reader.requireInt64("length");
}

} // namespace murla
