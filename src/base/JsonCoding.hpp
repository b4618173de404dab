#pragma once

// Small encoding helpers for records with optional members and lists: an optional member is
// written only when it holds a value, never as null.

#include "base/Json.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

inline void putOptional(OrderedJson& object, const char* key, const std::optional<Text>& value) {
    if (value) {
        object[key] = value->str();
    }
}

inline void putOptional(OrderedJson& object, const char* key,
                        const std::optional<std::int64_t>& value) {
    if (value) {
        object[key] = *value;
    }
}

inline void putOptional(OrderedJson& object, const char* key, const std::optional<bool>& value) {
    if (value) {
        object[key] = *value;
    }
}

template <RawValueEnum E>
void putOptional(OrderedJson& object, const char* key, const std::optional<E>& value) {
    if (value) {
        object[key] = jsonEnum(*value);
    }
}

// Nested records, through their own toJson.
template <class Record>
void putOptional(OrderedJson& object, const char* key, const std::optional<Record>& value) {
    if (value) {
        object[key] = toJson(*value);
    }
}

// A list of enumeration cases as a JSON array of their raw values, in order.
template <RawValueEnum E> OrderedJson jsonEnumArray(const std::vector<E>& values) {
    OrderedJson array = OrderedJson::array();
    for (const auto value : values) {
        array.push_back(std::string(rawValue(value)));
    }
    return array;
}
// The raw values under the key; a missing or null key reads as an empty list, and a value that
// is not a list of known raw values fails.
template <RawValueEnum E>
std::vector<E> optionalEnumArrayOrEmpty(const JsonReader& reader, std::string_view key) {
    return reader
        .optionalArray<E>(key, [](const JsonReader& element) { return element.asEnum<E>(); })
        .value_or(std::vector<E>{});
}

template <class Record> OrderedJson jsonArrayOf(const std::vector<Record>& records) {
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) {
        array.push_back(toJson(record));
    }
    return array;
}

} // namespace murla
