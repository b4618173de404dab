#pragma once

// A key chord: one non-modifier key and the modifiers held with it.
//
// Keys are named by the virtual key codes that the stored hot-key settings use (0 is A, 8 is C,
// 9 is V, 14 is E, 49 is Space …), so a stored shortcut reaches the desktop unchanged and each
// backend translates it to its own key once. Modifiers are the physical keys of a PC keyboard;
// where the product's shortcuts say Command, global hot keys hold Super and keys synthesized
// into other applications hold Control (Ctrl+V pastes everywhere, Super+V nowhere).

#include <cstdint>

namespace murla {

enum class KeyModifier : std::uint8_t {
    control = 1U << 0,
    alt = 1U << 1, // Option on the stored shortcuts
    shift = 1U << 2,
    super = 1U << 3, // Command on the stored shortcuts
};

class KeyModifiers {
public:
    constexpr KeyModifiers() = default;
    constexpr KeyModifiers(KeyModifier modifier) : bits_(static_cast<std::uint8_t>(modifier)) {}

    constexpr bool contains(KeyModifier modifier) const {
        return (bits_ & static_cast<std::uint8_t>(modifier)) != 0;
    }
    constexpr bool empty() const { return bits_ == 0; }
    constexpr std::uint8_t bits() const { return bits_; }

    constexpr KeyModifiers operator|(KeyModifiers other) const {
        return fromBits(static_cast<std::uint8_t>(bits_ | other.bits_));
    }
    static constexpr KeyModifiers fromBits(std::uint8_t bits) {
        KeyModifiers out;
        out.bits_ = static_cast<std::uint8_t>(bits & 0x0F);
        return out;
    }

    constexpr bool operator==(const KeyModifiers&) const = default;

private:
    std::uint8_t bits_ = 0;
};

constexpr KeyModifiers operator|(KeyModifier a, KeyModifier b) {
    return KeyModifiers(a) | KeyModifiers(b);
}

// The virtual key codes the product synthesizes.
namespace virtual_key {
inline constexpr std::uint32_t z = 6;
inline constexpr std::uint32_t c = 8;
inline constexpr std::uint32_t v = 9;
} // namespace virtual_key

struct KeyChord {
    std::uint32_t keyCode = 0;
    KeyModifiers modifiers;

    bool operator==(const KeyChord&) const = default;
};

} // namespace murla
