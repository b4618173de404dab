/*
 * Pins down how a key code and a modifier mask behave as a global shortcut: the text shown for
 * them, which pairs are accepted, the conversion to and from KeyModifier, and the JSON form. Where
 * there are many cases they sit in a table, and the loop over it streams the failing input into
 * the message.
 */
#include "app/hotkeys/HotkeyConfig.hpp"
#include "app/hotkeys/HotkeyKeyNames.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace murla;
using namespace murla::hotkey_modifier;

namespace {

TEST(HotkeyConfig, DisplayStringNamesModifiersInFixedOrderThenTheKey) {
    struct Case {
        HotkeyConfig config;
        std::string shown;
    };
    // The masks are ORed together, so the order written in a row carries no information and the
    // order shown comes from displayString alone. A code without a name falls back to its number,
    // as 122 does with "Key122", and an empty mask leaves just the key.
    const std::vector<Case> cases{
        {{14, control | option | command}, "Super+Control+Alt+E"},
        {{14, command | shift | option | control}, "Super+Control+Alt+Shift+E"},
        {{122, command}, "Super+Key122"},
        {{17, option | shift | command}, "Super+Alt+Shift+T"},
        {{2, shift | command}, "Super+Shift+D"},
        {{51, control}, "Control+Backspace"},
        {{36, control}, "Control+Return"},
        {{49, option}, "Alt+Space"},
        {{53, control}, "Control+Escape"},
        {{10, control}, "Control+Key10"},
        {{52, control}, "Control+Key52"},
        {{0, 0}, "A"},
        // Bits that are no modifier are not shown.
        {{9, command | 0x1}, "Super+V"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.displayString(), c.shown)
            << c.config.keyCode << " " << c.config.modifiers;
    }
}

TEST(HotkeyConfig, EveryNamedKeyCode) {
    // The position in this array is the key code, so adding or dropping an entry shifts the
    // expectation for each later code. Codes 10, 52 and 54 have no name and hold their place with
    // the numbered form.
    const std::string expected[] = {
        "A", "S", "D", "F",      "H",   "G",     "Z", "X",         "C",     "V",      "Key10",
        "B", "Q", "W", "E",      "R",   "Y",     "T", "1",         "2",     "3",      "4",
        "6", "5", "=", "9",      "7",   "-",     "8", "0",         "]",     "O",      "U",
        "[", "I", "P", "Return", "L",   "J",     "'", "K",         ";",     "\\",     ",",
        "/", "N", "M", ".",      "Tab", "Space", "`", "Backspace", "Key52", "Escape", "Key54"};
    for (std::uint32_t code = 0; code < std::size(expected); ++code) {
        EXPECT_EQ(hotkeyKeyName(code), expected[code]) << code;
    }
    // The largest 32-bit code must print as unsigned, not as -1.
    EXPECT_EQ(hotkeyKeyName(4294967295U), "Key4294967295");
}

TEST(HotkeyConfig, ValidOnlyWithSuperAltOrControlOnANonModifierKey) {
    struct Case {
        HotkeyConfig config;
        bool valid;
    };
    // Shift alone does not make a shortcut, but it may accompany another modifier. The key codes
    // probe the edges of the refused range: 53 and 64 pass, while 54, 56 and 63 fail even with a
    // valid modifier.
    const std::vector<Case> cases{
        {{14, shift}, false},
        {{14, 0}, false},
        {{14, control}, true},
        {{14, option}, true},
        {{14, command}, true},
        {{14, shift | command}, true},
        {{53, control | shift}, true},
        {{56, command}, false},
        {{54, control | option | command}, false},
        {{63, control}, false},
        {{64, control}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.config.isValidGlobalShortcut(), c.valid)
            << c.config.keyCode << " " << c.config.modifiers;
    }
}

TEST(HotkeyConfig, StoredMaskAndDesktopModifiersMapOneToOne) {
    EXPECT_EQ(HotkeyConfig::carbonModifiers(KeyModifier::control), control);
    EXPECT_EQ(HotkeyConfig::carbonModifiers(KeyModifier::alt), option);
    EXPECT_EQ(HotkeyConfig::carbonModifiers(KeyModifier::shift), shift);
    EXPECT_EQ(HotkeyConfig::carbonModifiers(KeyModifier::super), command);
    EXPECT_EQ(HotkeyConfig::carbonModifiers({}), 0U);

    const HotkeyConfig translate{17, option | shift | command};
    const KeyChord chord = translate.keyChord();
    EXPECT_EQ(chord, (KeyChord{17, KeyModifier::alt | KeyModifier::shift | KeyModifier::super}));
    // Going back from the chord must give the stored mask again, so neither direction may drop or
    // swap a bit.
    EXPECT_EQ(HotkeyConfig::carbonModifiers(chord.modifiers), translate.modifiers);
    // Caps Lock (0x400) and other stray bits never reach the desktop.
    EXPECT_EQ((HotkeyConfig{2, control | 0x400}).keyChord(), (KeyChord{2, KeyModifier::control}));
}

TEST(HotkeyConfig, JsonFormKeepsBothNumbersAndRefusesOtherShapes) {
    EXPECT_EQ(encodeJson(toJson(HotkeyConfig{14, 0x300})), R"({"keyCode":14,"modifiers":768})");
    // Member order and unknown members do not matter; 2816 is 0xB00.
    EXPECT_EQ(decodeJson<HotkeyConfig>(R"({"modifiers": 2816, "keyCode": 17, "extra": true})"),
              (HotkeyConfig{17, 0xB00}));
    EXPECT_EQ(decodeJson<HotkeyConfig>(R"({"keyCode": 4294967295, "modifiers": 0})").keyCode,
              4294967295U);
    // In turn: a missing member, a negative number, one past the 32-bit maximum, a string, a
    // fraction, and an array instead of an object.
    for (const char* bad :
         {R"({"keyCode": 14})", R"({"keyCode": -1, "modifiers": 0})",
          R"({"keyCode": 4294967296, "modifiers": 0})", R"({"keyCode": "14", "modifiers": 0})",
          R"({"keyCode": 1.5, "modifiers": 0})", "[14, 768]"}) {
        EXPECT_THROW(decodeJson<HotkeyConfig>(bad), DecodingError) << bad;
    }
}

} // namespace
