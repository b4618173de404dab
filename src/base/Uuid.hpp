#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace murla {

class JsonReader;

class Uuid {
public:
    Uuid() = default; // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // Version 4 from the secure random source.
    static Uuid random();
    // 8-4-4-4-12 hexadecimal text in either letter case.
    static std::optional<Uuid> parse(std::string_view text);

    // Upper-case 8-4-4-4-12 text (the default form).
    std::string string() const;
    std::string lowercaseString() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// Decodes the text form in either letter case (reader.require<Uuid>(key), optional<Uuid>(key));
// any other string fails with "expected a UUID".
void fromJson(const JsonReader& reader, Uuid& uuid);

} // namespace murla
