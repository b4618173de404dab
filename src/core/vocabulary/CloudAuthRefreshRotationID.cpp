/*
 * Derives an id from a token by hashing it and formatting part of the digest.
 */
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"

#include "base/Crypto.hpp"
#include "base/Uuid.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace murla {

std::string CloudAuthRefreshRotationID::stableID(std::string_view refreshToken) {
    const Bytes digest = crypto::sha256(refreshToken);
    std::array<std::uint8_t, 16> bytes{};
    std::copy_n(digest.begin(), bytes.size(), bytes.begin());
    // Sets the version and variant bits and keeps the rest: 0xAB in byte 6 becomes 0x5B, 0xFF in
    // byte 8 becomes 0xBF.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x50);
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
    return Uuid(bytes).lowercaseString();
}

} // namespace murla
