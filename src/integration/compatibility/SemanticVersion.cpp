/*
 * Walks the text piece by piece, filling an array that starts at zero, so pieces left out stay
 * zero.
 */
#include "integration/compatibility/SemanticVersion.hpp"

#include <charconv>

namespace murla {

std::optional<SemanticVersion> SemanticVersion::parse(std::string_view text) {
    std::array<std::int64_t, 3> components{};
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const auto dot = text.find('.', start);
        const auto piece = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (count == components.size() || piece.empty()) {
            return std::nullopt;
        }
        // Needed because from_chars alone would accept a leading minus.
        for (const char c : piece) {
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
        }
        const auto [end, error] =
            std::from_chars(piece.data(), piece.data() + piece.size(), components[count]);
        if (error != std::errc() || end != piece.data() + piece.size()) {
            return std::nullopt; // does not fit 64 bits
        }
        ++count;
        if (dot == std::string_view::npos) {
            return SemanticVersion(components);
        }
        start = dot + 1;
    }
}

} // namespace murla
