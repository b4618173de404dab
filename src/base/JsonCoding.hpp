#pragma once

// Small encoding helpers for records with optional members and lists: an optional member is
// written only when it holds a value, never as null.

#include "base/Json.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <string>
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

template <class Record> OrderedJson jsonArrayOf(const std::vector<Record>& records) {
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) {
        array.push_back(toJson(record));
    }
    return array;
}

} // namespace murla
