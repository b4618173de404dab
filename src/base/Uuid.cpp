/*
 * Creates random UUIDs and converts between sixteen raw bytes and the 36-character hyphenated
 * text. Parsing is all or nothing: a wrong length, a missing hyphen or a bad digit yields nullopt,
 * which the JSON reader reports as a failure.
 */
#include "base/Uuid.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/Strings.hpp"

#include <cstddef>

namespace murla {

namespace {

// Positions of the hyphens in the 36-character text form.
bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

std::string format(const std::array<std::uint8_t, 16>& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Hyphens before these bytes land at text positions 8, 13, 18 and 23, the ones
        // isHyphenPosition tests.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            out.push_back('-');
        }
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

} // namespace

Uuid Uuid::random() {
    const Bytes random = crypto::randomBytes(16);
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = random[i];
    }
    // Only the top bits are replaced and the rest stay random: 0xab becomes 0x4b here, and 0xff
    // becomes 0xbf in byte 8.
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes{};
    std::size_t nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            continue;
        }
        const int value = hexDigitValue(text[i]);
        if (value < 0) {
            return std::nullopt;
        }
        // Even nibbles fill the high half of a byte and odd ones the low half. The 32 positions
        // without hyphens keep the byte index within 0 to 15.
        bytes[nibble / 2] =
            static_cast<std::uint8_t>(bytes[nibble / 2] | (nibble % 2 == 0 ? value << 4 : value));
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::string() const {
    return format(bytes_, "0123456789ABCDEF");
}

std::string Uuid::lowercaseString() const {
    return format(bytes_, "0123456789abcdef");
}

void fromJson(const JsonReader& reader, Uuid& uuid) {
    const auto parsed = Uuid::parse(reader.asString());
    if (!parsed) {
        // This call must not return, since parsed is dereferenced below.
        reader.fail("expected a UUID");
    }
    uuid = *parsed;
}

} // namespace murla
