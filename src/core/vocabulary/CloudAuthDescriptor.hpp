#pragma once

// The server's view of who is signed in. It travels as the "auth" member of the session
// exchange and refresh answers and of the account documents. Every member is optional, so an
// empty object is a present descriptor, which is not the same as none.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <optional>

namespace murla {

struct CloudAuthDescriptor {
    std::optional<Text> provider{};
    std::optional<Text> externalSubject{};
    std::optional<Text> email{};
    std::optional<bool> emailVerified{};
    std::optional<bool> dev{}; // true for a development session

    bool operator==(const CloudAuthDescriptor&) const = default;
};

OrderedJson toJson(const CloudAuthDescriptor& descriptor);
void fromJson(const JsonReader& reader, CloudAuthDescriptor& descriptor);

} // namespace murla
