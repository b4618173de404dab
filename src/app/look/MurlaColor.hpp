#pragma once

// The fourteen colours every surface of the application draws with, as sRGB components. Pure
// decisions (which run of the diff is garnet, which chip is pale) name them; the widgets turn
// them into toolkit colours.

#include <array>
#include <cstdint>

namespace murla {

enum class MurlaColor {
    bg,
    bg2,
    card,
    card2,
    rule,
    ruleStrong,
    ink,
    inkSoft,
    inkGhost,
    accent,
    accent2,
    accentSoft,
    garnet,
    garnetSoft,
};

struct SrgbColor {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;

    bool operator==(const SrgbColor&) const = default;
};

constexpr SrgbColor srgb(MurlaColor color) {
    constexpr std::array<SrgbColor, 14> table{{
        {247, 245, 241}, // bg
        {239, 234, 224}, // bg2
        {251, 249, 244}, // card
        {253, 252, 249}, // card2
        {230, 225, 215}, // rule
        {213, 207, 194}, // ruleStrong
        {31, 27, 23},    // ink
        {107, 99, 87},   // inkSoft
        {196, 188, 173}, // inkGhost
        {79, 123, 79},   // accent
        {61, 95, 61},    // accent2
        {234, 241, 234}, // accentSoft
        {160, 70, 58},   // garnet
        {244, 228, 224}, // garnetSoft
    }};
    return table[static_cast<std::size_t>(color)];
}

} // namespace murla
