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

} // namespace murla
