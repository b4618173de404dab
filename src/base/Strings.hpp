#pragma once
// Small helpers over plain strings.

#include <string>
#include <string_view>

namespace murla {

// The pieces in order with the separator between each two (empty pieces included). Pieces are
// anything that converts to std::string_view: std::string, std::string_view, Text.
template <class Range> std::string join(const Range& pieces, std::string_view separator) {
    std::string out;
    bool first = true;
    for (const auto& piece : pieces) {
        if (!first) {
            out += separator;
        }
        out += std::string_view(piece);
        first = false;
    }
    return out;
}

// The value of one hexadecimal digit (either case), or -1 for any other character.
constexpr int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace murla
