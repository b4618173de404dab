#include "platform/linux/X11Keys.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <utility>

namespace murla {

static_assert(X11ModifierMasks::kLockMask == LockMask && X11ModifierMasks::kMod1Mask == Mod1Mask &&
              X11ModifierMasks::kMod2Mask == Mod2Mask && X11ModifierMasks::kMod4Mask == Mod4Mask);

namespace {

// The key positions of the stored settings (a US layout), then function and cursor keys.
constexpr std::pair<std::uint32_t, KeySym> kVirtualKeys[] = {
    {0, XK_a},        {1, XK_s},           {2, XK_d},
    {3, XK_f},        {4, XK_h},           {5, XK_g},
    {6, XK_z},        {7, XK_x},           {8, XK_c},
    {9, XK_v},        {11, XK_b},          {12, XK_q},
    {13, XK_w},       {14, XK_e},          {15, XK_r},
    {16, XK_y},       {17, XK_t},          {18, XK_1},
    {19, XK_2},       {20, XK_3},          {21, XK_4},
    {22, XK_6},       {23, XK_5},          {24, XK_equal},
    {25, XK_9},       {26, XK_7},          {27, XK_minus},
    {28, XK_8},       {29, XK_0},          {30, XK_bracketright},
    {31, XK_o},       {32, XK_u},          {33, XK_bracketleft},
    {34, XK_i},       {35, XK_p},          {36, XK_Return},
    {37, XK_l},       {38, XK_j},          {39, XK_apostrophe},
    {40, XK_k},       {41, XK_semicolon},  {42, XK_backslash},
    {43, XK_comma},   {44, XK_slash},      {45, XK_n},
    {46, XK_m},       {47, XK_period},     {48, XK_Tab},
    {49, XK_space},   {50, XK_grave},      {51, XK_BackSpace},
    {53, XK_Escape},  {96, XK_F5},         {97, XK_F6},
    {98, XK_F7},      {99, XK_F3},         {100, XK_F8},
    {101, XK_F9},     {103, XK_F11},       {109, XK_F10},
    {111, XK_F12},    {115, XK_Home},      {116, XK_Page_Up},
    {117, XK_Delete}, {118, XK_F4},        {119, XK_End},
    {120, XK_F2},     {121, XK_Page_Down}, {122, XK_F1},
    {123, XK_Left},   {124, XK_Right},     {125, XK_Down},
    {126, XK_Up},
};

// Keys that only modify: their stored codes, so the recorder can tell a lone modifier apart.
constexpr std::pair<KeySym, std::uint32_t> kModifierKeys[] = {
    {XK_Super_R, 54}, {XK_Super_L, 55},          {XK_Meta_R, 54},
    {XK_Meta_L, 55},  {XK_Shift_L, 56},          {XK_Caps_Lock, 57},
    {XK_Alt_L, 58},   {XK_Control_L, 59},        {XK_Shift_R, 60},
    {XK_Alt_R, 61},   {XK_ISO_Level3_Shift, 61}, {XK_Control_R, 62},
    {XK_Hyper_L, 55}, {XK_Hyper_R, 54},
};

// What Shift turns the keys of a US layout into; a shortcut names the key, not the symbol.
constexpr std::pair<KeySym, KeySym> kShiftedSymbols[] = {
    {XK_exclam, XK_1},
    {XK_at, XK_2},
    {XK_numbersign, XK_3},
    {XK_dollar, XK_4},
    {XK_percent, XK_5},
    {XK_asciicircum, XK_6},
    {XK_ampersand, XK_7},
    {XK_asterisk, XK_8},
    {XK_parenleft, XK_9},
    {XK_parenright, XK_0},
    {XK_underscore, XK_minus},
    {XK_plus, XK_equal},
    {XK_braceleft, XK_bracketleft},
    {XK_braceright, XK_bracketright},
    {XK_bar, XK_backslash},
    {XK_colon, XK_semicolon},
    {XK_quotedbl, XK_apostrophe},
    {XK_less, XK_comma},
    {XK_greater, XK_period},
    {XK_question, XK_slash},
    {XK_asciitilde, XK_grave},
    {XK_ISO_Left_Tab, XK_Tab},
};

} // namespace

std::optional<KeySym> keysymForVirtualKey(std::uint32_t keyCode) {
    for (const auto& [code, keysym] : kVirtualKeys) {
        if (code == keyCode) {
            return keysym;
        }
    }
    return std::nullopt;
}

std::optional<std::uint32_t> virtualKeyForKeysym(KeySym keysym) {
    for (const auto& [modifier, code] : kModifierKeys) {
        if (modifier == keysym) {
            return code;
        }
    }
    if (keysym >= XK_A && keysym <= XK_Z) {
        keysym += XK_a - XK_A;
    }
    for (const auto& [shifted, plain] : kShiftedSymbols) {
        if (shifted == keysym) {
            keysym = plain;
            break;
        }
    }
    for (const auto& [code, known] : kVirtualKeys) {
        if (known == keysym) {
            return code;
        }
    }
    return std::nullopt;
}

unsigned int X11ModifierMasks::maskOf(KeyModifiers modifiers) const {
    unsigned int mask = 0;
    if (modifiers.contains(KeyModifier::control)) {
        mask |= ControlMask;
    }
    if (modifiers.contains(KeyModifier::shift)) {
        mask |= ShiftMask;
    }
    if (modifiers.contains(KeyModifier::alt)) {
        mask |= alt;
    }
    if (modifiers.contains(KeyModifier::super)) {
        mask |= super;
    }
    return mask;
}

X11ModifierMasks X11ModifierMasks::read(Display* display) {
    X11ModifierMasks masks;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (map == nullptr) {
        return masks;
    }
    const KeyCode numLock = XKeysymToKeycode(display, XK_Num_Lock);
    const KeyCode superLeft = XKeysymToKeycode(display, XK_Super_L);
    const KeyCode altLeft = XKeysymToKeycode(display, XK_Alt_L);
    // Rows 3 to 7 are Mod1 to Mod5.
    for (int row = 3; row < 8; ++row) {
        for (int i = 0; i < map->max_keypermod; ++i) {
            const KeyCode code = map->modifiermap[row * map->max_keypermod + i];
            if (code == 0) {
                continue;
            }
            const unsigned int mask = 1U << row;
            if (code == numLock) {
                masks.numLock = mask;
            } else if (code == superLeft) {
                masks.super = mask;
            } else if (code == altLeft) {
                masks.alt = mask;
            }
        }
    }
    XFreeModifiermap(map);
    return masks;
}

} // namespace murla
