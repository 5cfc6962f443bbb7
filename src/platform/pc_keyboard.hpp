// The PC keyboard as every platform sees it: keys named by their USB HID
// usage (the numbering SDL's scancodes and the browser's KeyboardEvent.code
// both follow), the PC codes the control and extended keys give, and the
// built-in Russian layout (ЙЦУКЕН by physical key). Header only, with no
// library behind it, so the desktop and the browser share one table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/key_codes.hpp"

namespace pc_keyboard {

// USB HID usages (keyboard page) of the keys the tables below name.
namespace usage {
inline constexpr int a = 0x04, c = 0x06, z = 0x1D;
inline constexpr int digit1 = 0x1E, digit0 = 0x27;
inline constexpr int enter = 0x28, escape = 0x29, backspace = 0x2A, tab = 0x2B, space = 0x2C;
inline constexpr int minus = 0x2D, equal = 0x2E, bracket_left = 0x2F, bracket_right = 0x30;
inline constexpr int backslash = 0x31, semicolon = 0x33, quote = 0x34, backquote = 0x35;
inline constexpr int comma = 0x36, period = 0x37, slash = 0x38, caps_lock = 0x39;
inline constexpr int f1 = 0x3A, f10 = 0x43, f11 = 0x44, f12 = 0x45;
inline constexpr int insert = 0x49, home = 0x4A, page_up = 0x4B, del = 0x4C, end = 0x4D, page_down = 0x4E;
inline constexpr int right = 0x4F, left = 0x50, down = 0x51, up = 0x52;
inline constexpr int kp_enter = 0x58, kp_1 = 0x59, kp_2 = 0x5A, kp_3 = 0x5B, kp_4 = 0x5C, kp_6 = 0x5E;
inline constexpr int kp_7 = 0x5F, kp_8 = 0x60, kp_9 = 0x61, kp_0 = 0x62, kp_period = 0x63;
// Letters and digits run in order: a..z, then 1..9, 0.
constexpr int letter(char l) { return a + (l - 'a'); }
constexpr int digit(int d) { return d == 0 ? digit0 : digit1 + d - 1; }
}  // namespace usage

struct Fixed {
  int usage;
  platform::KeyPress key;
};

using keys::extended;
namespace scan = keys::scan;

// Keys that are the same in every layout: their character (or 0 and the PC
// scan code for an extended key).
inline constexpr Fixed fixed_keys[] = {
    {usage::enter, keys::enter_key},
    {usage::kp_enter, keys::enter_key},
    {usage::backspace, keys::backspace_key},
    {usage::tab, keys::tab_key},
    {usage::escape, keys::escape_key},
    {usage::up, extended(scan::up)},
    {usage::down, extended(scan::down)},
    {usage::left, extended(scan::left)},
    {usage::right, extended(scan::right)},
    {usage::home, extended(scan::home)},
    {usage::end, extended(scan::end)},
    {usage::page_up, extended(scan::page_up)},
    {usage::page_down, extended(scan::page_down)},
    {usage::insert, extended(scan::insert)},
    {usage::del, extended(scan::del)},
    {usage::f1 + 0, extended(scan::f1 + 0)},
    {usage::f1 + 1, extended(scan::f1 + 1)},
    {usage::f1 + 2, extended(scan::f1 + 2)},
    {usage::f1 + 3, extended(scan::f1 + 3)},
    {usage::f1 + 4, extended(scan::f1 + 4)},
    {usage::f1 + 5, extended(scan::f1 + 5)},
    {usage::f1 + 6, extended(scan::f1 + 6)},
    {usage::f1 + 7, extended(scan::f1 + 7)},
    {usage::f1 + 8, extended(scan::f1 + 8)},
    {usage::f1 + 9, extended(scan::f1 + 9)},
};

// The keypad's second meaning, while Num Lock is off (with it on, the
// digits arrive as characters).
inline constexpr Fixed keypad_keys[] = {
    {usage::kp_8, extended(scan::up)},      {usage::kp_2, extended(scan::down)},
    {usage::kp_4, extended(scan::left)},    {usage::kp_6, extended(scan::right)},
    {usage::kp_7, extended(scan::home)},    {usage::kp_1, extended(scan::end)},
    {usage::kp_9, extended(scan::page_up)}, {usage::kp_3, extended(scan::page_down)},
    {usage::kp_0, extended(scan::insert)},  {usage::kp_period, extended(scan::del)},
};

// With Ctrl held.
inline constexpr Fixed ctrl_keys[] = {
    {usage::c, keys::ctrl_c_key},
    {usage::left, extended(scan::ctrl_left)},
    {usage::right, extended(scan::ctrl_right)},
    {usage::end, extended(scan::ctrl_end)},
    {usage::page_down, extended(scan::ctrl_page_down)},
    {usage::home, extended(scan::ctrl_home)},
    {usage::page_up, extended(scan::ctrl_page_up)},
};

template <std::size_t N>
constexpr const platform::KeyPress* find(const Fixed (&table)[N], int key_usage) {
  for (const Fixed& f : table)
    if (f.usage == key_usage) return &f.key;
  return nullptr;
}

// The standard Russian arrangement by physical key: the letter of each key
// of a US keyboard, lower case.
struct Letter {
  int usage;
  char32_t letter;
};

inline constexpr Letter russian_letters[] = {
    {usage::backquote, U'ё'},
    {usage::letter('q'), U'й'}, {usage::letter('w'), U'ц'}, {usage::letter('e'), U'у'},
    {usage::letter('r'), U'к'}, {usage::letter('t'), U'е'}, {usage::letter('y'), U'н'},
    {usage::letter('u'), U'г'}, {usage::letter('i'), U'ш'}, {usage::letter('o'), U'щ'},
    {usage::letter('p'), U'з'}, {usage::bracket_left, U'х'}, {usage::bracket_right, U'ъ'},
    {usage::letter('a'), U'ф'}, {usage::letter('s'), U'ы'}, {usage::letter('d'), U'в'},
    {usage::letter('f'), U'а'}, {usage::letter('g'), U'п'}, {usage::letter('h'), U'р'},
    {usage::letter('j'), U'о'}, {usage::letter('k'), U'л'}, {usage::letter('l'), U'д'},
    {usage::semicolon, U'ж'},   {usage::quote, U'э'},
    {usage::letter('z'), U'я'}, {usage::letter('x'), U'ч'}, {usage::letter('c'), U'с'},
    {usage::letter('v'), U'м'}, {usage::letter('b'), U'и'}, {usage::letter('n'), U'т'},
    {usage::letter('m'), U'ь'}, {usage::comma, U'б'},       {usage::period, U'ю'},
};

// The other keys the Russian arrangement gives differently from the US one:
// unshifted and shifted character (0: the US character stands).
struct Symbol {
  int usage;
  char32_t plain;
  char32_t shifted;
};

inline constexpr Symbol russian_symbols[] = {
    {usage::slash, U'.', U','}, {usage::backslash, U'\\', U'/'}, {usage::digit(2), 0, U'"'},
    {usage::digit(3), 0, U'№'}, {usage::digit(4), 0, U';'},      {usage::digit(6), 0, U':'},
    {usage::digit(7), 0, U'?'},
};

// The letter the built-in layout gives for a physical key (lower case, as
// Unicode), or 0 when the key is not one of its letters.
constexpr char32_t builtin_letter(int key_usage) {
  for (const Letter& l : russian_letters)
    if (l.usage == key_usage) return l.letter;
  return 0;
}

// The capital of a lower-case Latin or Cyrillic letter; any other character
// unchanged.
constexpr char32_t capital_of(char32_t u) {
  if (u >= U'a' && u <= U'z') return u - 0x20;
  if (u >= 0x430 && u <= 0x44F) return u - 0x20;  // а..я
  if (u >= 0x450 && u <= 0x45F) return u - 0x50;  // ё and the other letters of that row
  return u;
}

// The small letter of a Latin or Cyrillic capital; any other character
// unchanged.
constexpr char32_t small_of(char32_t u) {
  if (u >= U'A' && u <= U'Z') return u + 0x20;
  if (u >= 0x410 && u <= 0x42F) return u + 0x20;  // А..Я
  if (u >= 0x400 && u <= 0x40F) return u + 0x50;  // Ё and the other capitals of that row
  return u;
}

// The built-in layout's character for a key (letters following Shift and
// the lock), or 0 when the key keeps its system meaning.
constexpr char32_t builtin_character(int key_usage, bool shift, bool caps_on) {
  if (const char32_t letter = builtin_letter(key_usage)) return shift != caps_on ? capital_of(letter) : letter;
  for (const Symbol& s : russian_symbols)
    if (s.usage == key_usage) return shift ? s.shifted : s.plain;
  return 0;
}

}  // namespace pc_keyboard
