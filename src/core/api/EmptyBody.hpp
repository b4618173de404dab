#pragma once

// The body of a request that must send a JSON object but carries no data: encodes as {}, and
// decodes from any JSON document.

#include "base/Json.hpp"

namespace murla {

struct EmptyBody {
    bool operator==(const EmptyBody&) const = default;
};

inline OrderedJson toJson(const EmptyBody&) {
    return OrderedJson::object();
}
inline void fromJson(const JsonReader&, EmptyBody&) {}

} // namespace murla
