#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

using Bytes = std::vector<std::uint8_t>;

inline Bytes toBytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}
inline std::string toString(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}
// The bytes read as text in place, for as long as `bytes` lives unchanged.
inline std::string_view asStringView(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Lower-case hexadecimal, two digits a byte.
std::string hexEncode(const Bytes& bytes);

} // namespace murla
