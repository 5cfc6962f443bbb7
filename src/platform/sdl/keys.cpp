#include "platform/sdl/keys.hpp"

#include <cstring>
#include <string_view>

#include "console/cp866.hpp"

namespace sdl_keys {
namespace {

using platform::KeyPress;

using keys::extended;
namespace scan = keys::scan;

// Keys that are the same in every layout: their character (or 0 and the PC
// scan code for an extended key).
struct Fixed {
  SDL_Scancode scancode;
  KeyPress key;
};

constexpr Fixed fixed_keys[] = {
    {SDL_SCANCODE_RETURN, keys::enter_key},
    {SDL_SCANCODE_KP_ENTER, keys::enter_key},
    {SDL_SCANCODE_BACKSPACE, keys::backspace_key},
    {SDL_SCANCODE_TAB, keys::tab_key},
    {SDL_SCANCODE_ESCAPE, keys::escape_key},
    {SDL_SCANCODE_UP, extended(scan::up)},
    {SDL_SCANCODE_DOWN, extended(scan::down)},
    {SDL_SCANCODE_LEFT, extended(scan::left)},
    {SDL_SCANCODE_RIGHT, extended(scan::right)},
    {SDL_SCANCODE_HOME, extended(scan::home)},
    {SDL_SCANCODE_END, extended(scan::end)},
    {SDL_SCANCODE_PAGEUP, extended(scan::page_up)},
    {SDL_SCANCODE_PAGEDOWN, extended(scan::page_down)},
    {SDL_SCANCODE_INSERT, extended(scan::insert)},
    {SDL_SCANCODE_DELETE, extended(scan::del)},
    {SDL_SCANCODE_F1, extended(scan::f1)},
    {SDL_SCANCODE_F2, extended(scan::f1 + 1)},
    {SDL_SCANCODE_F3, extended(scan::f1 + 2)},
    {SDL_SCANCODE_F4, extended(scan::f1 + 3)},
    {SDL_SCANCODE_F5, extended(scan::f1 + 4)},
    {SDL_SCANCODE_F6, extended(scan::f1 + 5)},
    {SDL_SCANCODE_F7, extended(scan::f1 + 6)},
    {SDL_SCANCODE_F8, extended(scan::f1 + 7)},
    {SDL_SCANCODE_F9, extended(scan::f1 + 8)},
    {SDL_SCANCODE_F10, extended(scan::f1 + 9)},
};

// The keypad's second meaning, while Num Lock is off (with it on, the
// digits arrive as text).
constexpr Fixed keypad_keys[] = {
    {SDL_SCANCODE_KP_8, extended(scan::up)},      {SDL_SCANCODE_KP_2, extended(scan::down)},
    {SDL_SCANCODE_KP_4, extended(scan::left)},    {SDL_SCANCODE_KP_6, extended(scan::right)},
    {SDL_SCANCODE_KP_7, extended(scan::home)},    {SDL_SCANCODE_KP_1, extended(scan::end)},
    {SDL_SCANCODE_KP_9, extended(scan::page_up)}, {SDL_SCANCODE_KP_3, extended(scan::page_down)},
    {SDL_SCANCODE_KP_0, extended(scan::insert)},  {SDL_SCANCODE_KP_PERIOD, extended(scan::del)},
};

// With Ctrl held.
constexpr Fixed ctrl_keys[] = {
    {SDL_SCANCODE_C, keys::ctrl_c_key},
    {SDL_SCANCODE_LEFT, extended(scan::ctrl_left)},
    {SDL_SCANCODE_RIGHT, extended(scan::ctrl_right)},
    {SDL_SCANCODE_END, extended(scan::ctrl_end)},
    {SDL_SCANCODE_PAGEDOWN, extended(scan::ctrl_page_down)},
    {SDL_SCANCODE_HOME, extended(scan::ctrl_home)},
    {SDL_SCANCODE_PAGEUP, extended(scan::ctrl_page_up)},
};

template <std::size_t N>
const KeyPress* find(const Fixed (&table)[N], SDL_Scancode sc) {
  for (const Fixed& f : table)
    if (f.scancode == sc) return &f.key;
  return nullptr;
}

// The standard Russian arrangement by physical key: the letter of each key
// of a US keyboard, lower case.
struct Letter {
  SDL_Scancode scancode;
  char32_t letter;
};

constexpr Letter russian_letters[] = {
    {SDL_SCANCODE_GRAVE, U'ё'},
    {SDL_SCANCODE_Q, U'й'}, {SDL_SCANCODE_W, U'ц'}, {SDL_SCANCODE_E, U'у'},
    {SDL_SCANCODE_R, U'к'}, {SDL_SCANCODE_T, U'е'}, {SDL_SCANCODE_Y, U'н'},
    {SDL_SCANCODE_U, U'г'}, {SDL_SCANCODE_I, U'ш'}, {SDL_SCANCODE_O, U'щ'},
    {SDL_SCANCODE_P, U'з'}, {SDL_SCANCODE_LEFTBRACKET, U'х'}, {SDL_SCANCODE_RIGHTBRACKET, U'ъ'},
    {SDL_SCANCODE_A, U'ф'}, {SDL_SCANCODE_S, U'ы'}, {SDL_SCANCODE_D, U'в'},
    {SDL_SCANCODE_F, U'а'}, {SDL_SCANCODE_G, U'п'}, {SDL_SCANCODE_H, U'р'},
    {SDL_SCANCODE_J, U'о'}, {SDL_SCANCODE_K, U'л'}, {SDL_SCANCODE_L, U'д'},
    {SDL_SCANCODE_SEMICOLON, U'ж'}, {SDL_SCANCODE_APOSTROPHE, U'э'},
    {SDL_SCANCODE_Z, U'я'}, {SDL_SCANCODE_X, U'ч'}, {SDL_SCANCODE_C, U'с'},
    {SDL_SCANCODE_V, U'м'}, {SDL_SCANCODE_B, U'и'}, {SDL_SCANCODE_N, U'т'},
    {SDL_SCANCODE_M, U'ь'}, {SDL_SCANCODE_COMMA, U'б'}, {SDL_SCANCODE_PERIOD, U'ю'},
};

// The other keys the Russian arrangement gives differently from the US one:
// unshifted and shifted character (0: the US character stands).
struct Symbol {
  SDL_Scancode scancode;
  char32_t plain;
  char32_t shifted;
};

constexpr Symbol russian_symbols[] = {
    {SDL_SCANCODE_SLASH, U'.', U','},
    {SDL_SCANCODE_BACKSLASH, U'\\', U'/'},
    {SDL_SCANCODE_2, 0, U'"'},
    {SDL_SCANCODE_3, 0, U'№'},
    {SDL_SCANCODE_4, 0, U';'},
    {SDL_SCANCODE_6, 0, U':'},
    {SDL_SCANCODE_7, 0, U'?'},
};

bool push_unicode(char32_t u, std::vector<KeyPress>& out) {
  const int code = cp866::from_unicode(u);
  if (code < 32 || code == 127) return false;
  out.push_back({static_cast<std::uint8_t>(code), 0});
  return true;
}

// The built-in layout's character for a key, or 0 when the key keeps its
// system meaning.
char32_t builtin_character(SDL_Scancode sc, bool shift, bool caps_on) {
  if (const char32_t letter = builtin_letter(sc)) return shift != caps_on ? capital_of(letter) : letter;
  for (const Symbol& s : russian_symbols)
    if (s.scancode == sc) return shift ? s.shifted : s.plain;
  return 0;
}

}  // namespace

char32_t builtin_letter(SDL_Scancode scancode) {
  for (const Letter& l : russian_letters)
    if (l.scancode == scancode) return l.letter;
  return 0;
}

char32_t capital_of(char32_t u) {
  if (u >= U'a' && u <= U'z') return u - 0x20;
  if (u >= 0x430 && u <= 0x44F) return u - 0x20;  // а..я
  if (u >= 0x450 && u <= 0x45F) return u - 0x50;  // ё and the other letters of that row
  return u;
}

KeyResult key_down(KeyboardState& state, SDL_Scancode sc, unsigned mod, bool repeat, bool caps_on) {
  // A new key: its own text input, if any, follows it.
  state.suppress_text = false;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  state.shift_at_key = shift;

  if (sc == SDL_SCANCODE_F11 || (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)))
    return {repeat ? KeyAction::none : KeyAction::toggle_fullscreen, {}};
  if (sc == layout_key) return {repeat ? KeyAction::none : KeyAction::toggle_layout, {}};
  if (sc == SDL_SCANCODE_CAPSLOCK) return {repeat ? KeyAction::none : KeyAction::caps_lock, {}};

  if (ctrl) {
    if (const KeyPress* k = find(ctrl_keys, sc)) return {KeyAction::press, *k};
    return {};
  }
  if (const KeyPress* k = find(fixed_keys, sc)) return {KeyAction::press, *k};
  if ((mod & KMOD_NUM) == 0)
    if (const KeyPress* k = find(keypad_keys, sc)) return {KeyAction::press, *k};

  if (state.builtin_layout && !alt && (mod & KMOD_GUI) == 0) {
    const char32_t u = builtin_character(sc, shift, caps_on);
    if (u != 0) {
      std::vector<KeyPress> one;
      push_unicode(u, one);
      // The system's text for this key (a Latin letter, most likely) is not
      // what the student meant.
      state.suppress_text = true;
      if (!one.empty()) return {KeyAction::press, one.front()};
    }
  }
  return {};
}

void text_input(KeyboardState& state, const char* utf8, bool caps_on, std::vector<KeyPress>& out) {
  if (state.suppress_text) {
    state.suppress_text = false;
    return;
  }
  const std::string_view s(utf8, std::strlen(utf8));
  std::size_t i = 0;
  while (i < s.size()) {
    char32_t u = cp866::decode_utf8(s, i);
    if (u == 0xFFFFFFFF) continue;
    if (caps_on && !state.shift_at_key) u = capital_of(u);
    push_unicode(u, out);
  }
}

}  // namespace sdl_keys
