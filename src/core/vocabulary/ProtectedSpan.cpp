/*
 * Treats a span as the half-open range from location up to endLocation. The constructor clamps
 * what callers pass, while decoding assigns the fields directly and bypasses that clamp.
 */
#include "core/vocabulary/ProtectedSpan.hpp"

#include "base/Json.hpp"

#include <algorithm>

namespace murla {

ProtectedSpan::ProtectedSpan(ProtectedSpanKind kind, std::int64_t location, std::int64_t length)
    : kind(kind), location(std::max<std::int64_t>(location, 0)),
      length(std::max<std::int64_t>(length, 0)) {}

// Both comparisons are strict, so 0..5 and 5..8 do not overlap because 5 < 5 fails.
bool ProtectedSpan::overlaps(const ProtectedSpan& other) const {
    return location < other.endLocation() && other.location < endLocation();
}

// The three keys are all the fields, so two spans are unordered exactly when they are equal.
bool operator<(const ProtectedSpan& a, const ProtectedSpan& b) {
    if (a.location != b.location) {
        return a.location < b.location;
    }
    if (a.length != b.length) {
        return a.length < b.length;
    }
    return a.kind < b.kind;
}

OrderedJson toJson(const ProtectedSpan& span) {
    OrderedJson json = OrderedJson::object();
    json["kind"] = jsonEnum(span.kind);
    json["location"] = span.location;
    json["length"] = span.length;
    return json;
}

void fromJson(const JsonReader& reader, ProtectedSpan& span) {
    span.kind = reader.requireEnum<ProtectedSpanKind>("kind");
    span.location = reader.requireInt64("location");
    span.length = reader.requireInt64("length");
}

} // namespace murla
