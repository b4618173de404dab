#pragma once

// Raw values and flags as the one-line diagnostic texts write them. Such lines carry raw values,
// counts and flags only, never user text.

#include "base/Enum.hpp"
#include "base/Strings.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace murla {

inline std::string_view telemetryFlag(bool value) {
    return value ? "true" : "false";
}

// The raw values in the given order, joined by the separator.
template <RawValueEnum E>
std::string rawValueList(const std::vector<E>& values, std::string_view separator = ",") {
    std::vector<std::string_view> names;
    names.reserve(values.size());
    for (const auto value : values) {
        names.push_back(rawValue(value));
    }
    return join(names, separator);
}

// Raw values joined by "," in the given order, or "none" for an empty list.
template <RawValueEnum E> std::string telemetryList(const std::vector<E>& values) {
    return values.empty() ? std::string("none") : rawValueList(values);
}

} // namespace murla
