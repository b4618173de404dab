/*
 * Translates between stored key codes and X keysyms by linear search through constant tables built
 * from the xk constants. One direction reads only kVirtualKeys. The other tries the modifier table
 * first, then folds capitals and shifted symbols to the plain key, and searches kVirtualKeys by
 * its second column. Every code in kVirtualKeys survives the round trip to a keysym and back, but
 * a keysym may not: exclam becomes the code of the 1 key, which leads back to 1.
 */
#include "platform/KeysymTable.hpp"

#include <utility>

namespace murla {

// The keysyms the tables name, with X11/keysymdef.h's values.
namespace xk {
// Sorted by name, not by value, so k_F10 stands before k_F2. Printable symbols have their ASCII
// code as keysym (k_0 is 0x30), while keys without a symbol lie at 0xfe00 and above.
constexpr std::uint32_t k_0 = 0x0030;
constexpr std::uint32_t k_1 = 0x0031;
constexpr std::uint32_t k_2 = 0x0032;
constexpr std::uint32_t k_3 = 0x0033;
constexpr std::uint32_t k_4 = 0x0034;
constexpr std::uint32_t k_5 = 0x0035;
constexpr std::uint32_t k_6 = 0x0036;
constexpr std::uint32_t k_7 = 0x0037;
constexpr std::uint32_t k_8 = 0x0038;
constexpr std::uint32_t k_9 = 0x0039;
// Lower end of the range that virtualKeyForKeysym folds to small letters. Capitals are
// consecutive, so only k_A and k_Z are needed.
constexpr std::uint32_t k_A = 0x0041;
constexpr std::uint32_t k_Alt_L = 0xffe9;
constexpr std::uint32_t k_Alt_R = 0xffea;
constexpr std::uint32_t k_BackSpace = 0xff08;
constexpr std::uint32_t k_Caps_Lock = 0xffe5;
constexpr std::uint32_t k_Control_L = 0xffe3;
constexpr std::uint32_t k_Control_R = 0xffe4;
constexpr std::uint32_t k_Delete = 0xffff;
constexpr std::uint32_t k_Down = 0xff54;
constexpr std::uint32_t k_End = 0xff57;
constexpr std::uint32_t k_Escape = 0xff1b;
constexpr std::uint32_t k_F1 = 0xffbe;
constexpr std::uint32_t k_F10 = 0xffc7;
constexpr std::uint32_t k_F11 = 0xffc8;
constexpr std::uint32_t k_F12 = 0xffc9;
constexpr std::uint32_t k_F2 = 0xffbf;
constexpr std::uint32_t k_F3 = 0xffc0;
constexpr std::uint32_t k_F4 = 0xffc1;
constexpr std::uint32_t k_F5 = 0xffc2;
constexpr std::uint32_t k_F6 = 0xffc3;
constexpr std::uint32_t k_F7 = 0xffc4;
constexpr std::uint32_t k_F8 = 0xffc5;
constexpr std::uint32_t k_F9 = 0xffc6;
constexpr std::uint32_t k_Home = 0xff50;
// Hyper shares its codes with Super and Meta: 55 on the left, 54 on the right.
constexpr std::uint32_t k_Hyper_L = 0xffed;
constexpr std::uint32_t k_Hyper_R = 0xffee;
// X usually reports this instead of Tab when Shift is down, hence its entry among the shifted
// symbols, which leads to code 48.
constexpr std::uint32_t k_ISO_Left_Tab = 0xfe20;
// The AltGr key of many layouts; it shares code 61 with Alt_R.
constexpr std::uint32_t k_ISO_Level3_Shift = 0xfe03;
constexpr std::uint32_t k_Left = 0xff51;
constexpr std::uint32_t k_Meta_L = 0xffe7;
constexpr std::uint32_t k_Meta_R = 0xffe8;
constexpr std::uint32_t k_Page_Down = 0xff56;
constexpr std::uint32_t k_Page_Up = 0xff55;
constexpr std::uint32_t k_Return = 0xff0d;
constexpr std::uint32_t k_Right = 0xff53;
constexpr std::uint32_t k_Shift_L = 0xffe1;
constexpr std::uint32_t k_Shift_R = 0xffe2;
constexpr std::uint32_t k_Super_L = 0xffeb;
constexpr std::uint32_t k_Super_R = 0xffec;
constexpr std::uint32_t k_Tab = 0xff09;
constexpr std::uint32_t k_Up = 0xff52;
constexpr std::uint32_t k_Z = 0x005a;
constexpr std::uint32_t k_a = 0x0061;
constexpr std::uint32_t k_ampersand = 0x0026;
constexpr std::uint32_t k_apostrophe = 0x0027;
constexpr std::uint32_t k_asciicircum = 0x005e;
constexpr std::uint32_t k_asciitilde = 0x007e;
constexpr std::uint32_t k_asterisk = 0x002a;
constexpr std::uint32_t k_at = 0x0040;
constexpr std::uint32_t k_b = 0x0062;
constexpr std::uint32_t k_backslash = 0x005c;
constexpr std::uint32_t k_bar = 0x007c;
constexpr std::uint32_t k_braceleft = 0x007b;
constexpr std::uint32_t k_braceright = 0x007d;
constexpr std::uint32_t k_bracketleft = 0x005b;
constexpr std::uint32_t k_bracketright = 0x005d;
constexpr std::uint32_t k_c = 0x0063;
constexpr std::uint32_t k_colon = 0x003a;
constexpr std::uint32_t k_comma = 0x002c;
constexpr std::uint32_t k_d = 0x0064;
constexpr std::uint32_t k_dollar = 0x0024;
constexpr std::uint32_t k_e = 0x0065;
constexpr std::uint32_t k_equal = 0x003d;
constexpr std::uint32_t k_exclam = 0x0021;
constexpr std::uint32_t k_f = 0x0066;
constexpr std::uint32_t k_g = 0x0067;
constexpr std::uint32_t k_grave = 0x0060;
constexpr std::uint32_t k_greater = 0x003e;
constexpr std::uint32_t k_h = 0x0068;
constexpr std::uint32_t k_i = 0x0069;
constexpr std::uint32_t k_j = 0x006a;
constexpr std::uint32_t k_k = 0x006b;
constexpr std::uint32_t k_l = 0x006c;
constexpr std::uint32_t k_less = 0x003c;
constexpr std::uint32_t k_m = 0x006d;
constexpr std::uint32_t k_minus = 0x002d;
constexpr std::uint32_t k_n = 0x006e;
constexpr std::uint32_t k_numbersign = 0x0023;
constexpr std::uint32_t k_o = 0x006f;
constexpr std::uint32_t k_p = 0x0070;
constexpr std::uint32_t k_parenleft = 0x0028;
constexpr std::uint32_t k_parenright = 0x0029;
constexpr std::uint32_t k_percent = 0x0025;
constexpr std::uint32_t k_period = 0x002e;
constexpr std::uint32_t k_plus = 0x002b;
constexpr std::uint32_t k_q = 0x0071;
constexpr std::uint32_t k_question = 0x003f;
constexpr std::uint32_t k_quotedbl = 0x0022;
constexpr std::uint32_t k_r = 0x0072;
constexpr std::uint32_t k_s = 0x0073;
constexpr std::uint32_t k_semicolon = 0x003b;
constexpr std::uint32_t k_slash = 0x002f;
constexpr std::uint32_t k_space = 0x0020;
constexpr std::uint32_t k_t = 0x0074;
constexpr std::uint32_t k_u = 0x0075;
constexpr std::uint32_t k_underscore = 0x005f;
constexpr std::uint32_t k_v = 0x0076;
constexpr std::uint32_t k_w = 0x0077;
constexpr std::uint32_t k_x = 0x0078;
constexpr std::uint32_t k_y = 0x0079;
constexpr std::uint32_t k_z = 0x007a;
} // namespace xk

namespace {

// The key positions of the stored settings (a US layout), then function and cursor keys.
constexpr std::pair<std::uint32_t, std::uint32_t> kVirtualKeys[] = {
    {0, xk::k_a},        {1, xk::k_s},           {2, xk::k_d},
    {3, xk::k_f},        {4, xk::k_h},           {5, xk::k_g},
    {6, xk::k_z},        {7, xk::k_x},           {8, xk::k_c},
    {9, xk::k_v},        {11, xk::k_b},          {12, xk::k_q},
    {13, xk::k_w},       {14, xk::k_e},          {15, xk::k_r},
    {16, xk::k_y},       {17, xk::k_t},          {18, xk::k_1},
    {19, xk::k_2},       {20, xk::k_3},          {21, xk::k_4},
    {22, xk::k_6},       {23, xk::k_5},          {24, xk::k_equal},
    {25, xk::k_9},       {26, xk::k_7},          {27, xk::k_minus},
    {28, xk::k_8},       {29, xk::k_0},          {30, xk::k_bracketright},
    {31, xk::k_o},       {32, xk::k_u},          {33, xk::k_bracketleft},
    {34, xk::k_i},       {35, xk::k_p},          {36, xk::k_Return},
    {37, xk::k_l},       {38, xk::k_j},          {39, xk::k_apostrophe},
    {40, xk::k_k},       {41, xk::k_semicolon},  {42, xk::k_backslash},
    {43, xk::k_comma},   {44, xk::k_slash},      {45, xk::k_n},
    {46, xk::k_m},       {47, xk::k_period},     {48, xk::k_Tab},
    {49, xk::k_space},   {50, xk::k_grave},      {51, xk::k_BackSpace},
    {53, xk::k_Escape},  {96, xk::k_F5},         {97, xk::k_F6},
    {98, xk::k_F7},      {99, xk::k_F3},         {100, xk::k_F8},
    {101, xk::k_F9},     {103, xk::k_F11},       {109, xk::k_F10},
    {111, xk::k_F12},    {115, xk::k_Home},      {116, xk::k_Page_Up},
    {117, xk::k_Delete}, {118, xk::k_F4},        {119, xk::k_End},
    {120, xk::k_F2},     {121, xk::k_Page_Down}, {122, xk::k_F1},
    {123, xk::k_Left},   {124, xk::k_Right},     {125, xk::k_Down},
    {126, xk::k_Up},
};

// Keys that only modify: their stored codes, so the recorder can tell a lone modifier apart.
constexpr std::pair<std::uint32_t, std::uint32_t> kModifierKeys[] = {
    {xk::k_Super_R, 54}, {xk::k_Super_L, 55},          {xk::k_Meta_R, 54},
    {xk::k_Meta_L, 55},  {xk::k_Shift_L, 56},          {xk::k_Caps_Lock, 57},
    {xk::k_Alt_L, 58},   {xk::k_Control_L, 59},        {xk::k_Shift_R, 60},
    {xk::k_Alt_R, 61},   {xk::k_ISO_Level3_Shift, 61}, {xk::k_Control_R, 62},
    {xk::k_Hyper_L, 55}, {xk::k_Hyper_R, 54},
};

// What Shift turns the keys of a US layout into; a shortcut names the key, not the symbol.
constexpr std::pair<std::uint32_t, std::uint32_t> kShiftedSymbols[] = {
    {xk::k_exclam, xk::k_1},
    {xk::k_at, xk::k_2},
    {xk::k_numbersign, xk::k_3},
    {xk::k_dollar, xk::k_4},
    {xk::k_percent, xk::k_5},
    {xk::k_asciicircum, xk::k_6},
    {xk::k_ampersand, xk::k_7},
    {xk::k_asterisk, xk::k_8},
    {xk::k_parenleft, xk::k_9},
    {xk::k_parenright, xk::k_0},
    {xk::k_underscore, xk::k_minus},
    {xk::k_plus, xk::k_equal},
    {xk::k_braceleft, xk::k_bracketleft},
    {xk::k_braceright, xk::k_bracketright},
    {xk::k_bar, xk::k_backslash},
    {xk::k_colon, xk::k_semicolon},
    {xk::k_quotedbl, xk::k_apostrophe},
    {xk::k_less, xk::k_comma},
    {xk::k_greater, xk::k_period},
    {xk::k_question, xk::k_slash},
    {xk::k_asciitilde, xk::k_grave},
    {xk::k_ISO_Left_Tab, xk::k_Tab},
};

} // namespace

// Compares against the first column of kVirtualKeys, where each code stands once. The modifier
// codes 54 to 62 are not in it, so they give no keysym although virtualKeyForKeysym can return
// them. Letters come back small: code 0 gives 0x61 (a), and Shift is not expressed in the result.
std::optional<std::uint32_t> keysymForVirtualKey(std::uint32_t keyCode) {
    for (const auto& [code, keysym] : kVirtualKeys) {
        if (code == keyCode) {
            return keysym;
        }
    }
    return std::nullopt;
}

// The parameter is a local copy that the steps below rewrite until it names an unshifted key: plus
// (0x2b) becomes equal (0x3d), which gives code 24. Code 0 is a real answer (the A key), so
// callers must test whether a value is present, not whether it is zero.
std::optional<std::uint32_t> virtualKeyForKeysym(std::uint32_t keysym) {
    // Modifiers need their own table because several keysyms share one code: Super_L, Meta_L and
    // Hyper_L all give 55. None of them occurs in the other two tables.
    for (const auto& [modifier, code] : kModifierKeys) {
        if (modifier == keysym) {
            return code;
        }
    }
    if (keysym >= xk::k_A && keysym <= xk::k_Z) {
        // kVirtualKeys lists only small letters. The distance is 0x20, so Z (0x5a) becomes z
        // (0x7a) and finds code 6.
        keysym += xk::k_a - xk::k_A;
    }
    // The pairs hold for a US layout whatever layout is active: quotedbl gives the apostrophe key,
    // code 39, even where the user typed it with Shift+2.
    for (const auto& [shifted, plain] : kShiftedSymbols) {
        if (shifted == keysym) {
            // One replacement is enough, since no plain symbol in the table is itself listed as a
            // shifted one.
            keysym = plain;
            break;
        }
    }
    // The same table read backwards. Each keysym stands in it once; if a second code were given
    // the same keysym, the earlier entry would win here and the later code would no longer survive
    // the round trip.
    for (const auto& [code, known] : kVirtualKeys) {
        if (known == keysym) {
            return code;
        }
    }
    // Reached by keys outside the tables, such as the keypad's or a letter like adiaeresis (0xe4).
    return std::nullopt;
}

} // namespace murla
