#pragma once

// Raw-value tables for enumerations. Each enumeration specialises EnumTable with one constexpr
// array of (case, raw value) pairs in declaration order:
//
//   template <> struct EnumTable<WritingActionKind> {
//       static constexpr std::array entries{
//           EnumEntry{WritingActionKind::edit, "edit"},
//           EnumEntry{WritingActionKind::native, "native"},
//       };
//   };
//
// and then uses rawValue, parseEnum, allCases and rawValueLess. JSON coding of enumerations is in
// base/Json.hpp.

#include <algorithm>
#include <array>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace murla {

template <class E> struct EnumEntry {
    E value;
    std::string_view raw;
};

template <class E> EnumEntry(E, const char*) -> EnumEntry<E>;

template <class E> struct EnumTable; // specialised per enumeration

template <class E>
concept RawValueEnum = requires {
    EnumTable<E>::entries;
};

template <RawValueEnum E> constexpr std::string_view rawValue(E value) {
    for (const auto& entry : EnumTable<E>::entries) {
        if (entry.value == value) {
            return entry.raw;
        }
    }
    throw std::logic_error("enumeration case missing from its raw-value table");
}

// Exact match, letter case included.
template <RawValueEnum E> constexpr std::optional<E> parseEnum(std::string_view raw) {
    for (const auto& entry : EnumTable<E>::entries) {
        if (entry.raw == raw) {
            return entry.value;
        }
    }
    return std::nullopt;
}

// Every case in declaration order.
template <RawValueEnum E> constexpr auto allCases() {
    constexpr auto& entries = EnumTable<E>::entries;
    std::array<E, entries.size()> cases{};
    for (std::size_t i = 0; i < entries.size(); ++i) {
        cases[i] = entries[i].value;
    }
    return cases;
}

// Orders cases by their raw-value text (byte order), as formats that sort kinds ask.
template <RawValueEnum E> constexpr bool rawValueLess(E a, E b) {
    return rawValue(a) < rawValue(b);
}

// Sorts and removes duplicates by raw value.
template <RawValueEnum E> std::vector<E> sortedUniqueByRawValue(std::vector<E> values) {
    std::sort(values.begin(), values.end(), [](E a, E b) { return rawValueLess(a, b); });
    values.erase(std::unique(values.begin(), values.end()), values.end());
    return values;
}

} // namespace murla
