/*
 * Splits each byte into two hexadecimal digits, high four bits first, so 0x0a becomes "0a", never
 * "a".
 */
#include "base/Bytes.hpp"

namespace murla {

std::string hexEncode(const Bytes& bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t byte : bytes) {
        out.push_back(kDigits[byte >> 4]);
        out.push_back(kDigits[byte & 0x0f]);
    }
    return out;
}

} // namespace murla
