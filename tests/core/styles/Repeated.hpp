#pragma once

#include <cstddef>
#include <string>

namespace murla::test {

// `piece` written `count` times: long inputs for the length limits.
inline std::string repeated(const std::string& piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += piece;
    }
    return out;
}

} // namespace murla::test
