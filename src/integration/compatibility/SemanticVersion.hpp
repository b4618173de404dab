#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string_view>

namespace murla {

// A version of one to three dot-separated pieces of ASCII digits, missing pieces zero: "2" is
// 2.0.0, "1.2" equals "1.2.0", "1.10" is above "1.9". No sign, suffix, prefix or blanks.
class SemanticVersion {
public:
    static std::optional<SemanticVersion> parse(std::string_view text);

    const std::array<std::int64_t, 3>& components() const { return components_; }

    auto operator<=>(const SemanticVersion&) const = default;

private:
    explicit SemanticVersion(std::array<std::int64_t, 3> components) : components_(components) {}

    std::array<std::int64_t, 3> components_{};
};

} // namespace murla
