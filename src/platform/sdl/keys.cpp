/*
 * Turns key and text events into console key presses through a fixed order of checks and table
 * lookups. key_down and text_input share the KeyboardState: the first records whether Shift was
 * held and whether the layout has already answered the key, and the second acts on both, so a key
 * must be handled before its text.
 */
#include "platform/sdl/keys.hpp"

#include <cstring>
#include <string_view>

#include "console/cp866.hpp"
#include "platform/pc_keyboard.hpp"

namespace sdl_keys {
namespace {

using platform::KeyPress;

// SDL's scancodes are the keys' USB HID usages, the numbering of the shared
// PC keyboard tables.
int usage_of(SDL_Scancode sc) { return static_cast<int>(sc); }

// Leaves `out` untouched for a control code, which key_down notices by finding its vector empty.
bool push_unicode(char32_t u, std::vector<KeyPress>& out) {
  const int code = cp866::from_unicode(u);
  if (code < 32 || code == 127) return false;
  out.push_back({static_cast<std::uint8_t>(code), 0});
  return true;
}

}  // namespace

char32_t builtin_letter(SDL_Scancode scancode) { return pc_keyboard::builtin_letter(usage_of(scancode)); }

char32_t capital_of(char32_t u) { return pc_keyboard::capital_of(u); }

KeyResult key_down(KeyboardState& state, SDL_Scancode sc, unsigned mod, bool repeat, bool caps_on) {
  // A new key: its own text input, if any, follows it.
  state.suppress_text = false;
  const bool shift = (mod & KMOD_SHIFT) != 0;
  const bool ctrl = (mod & KMOD_CTRL) != 0;
  const bool alt = (mod & KMOD_ALT) != 0;
  state.shift_at_key = shift;

  // Has to precede the table lookups, or Alt+Enter would reach the program as a plain Enter.
  if (sc == SDL_SCANCODE_F11 || (alt && (sc == SDL_SCANCODE_RETURN || sc == SDL_SCANCODE_KP_ENTER)))
    return {repeat ? KeyAction::none : KeyAction::toggle_fullscreen, {}};
  if (sc == layout_key) return {repeat ? KeyAction::none : KeyAction::toggle_layout, {}};
  if (sc == SDL_SCANCODE_CAPSLOCK) return {repeat ? KeyAction::none : KeyAction::caps_lock, {}};

  // Ctrl ends here even without a table entry, so Ctrl+A cannot fall through to the layout's
  // letter.
  if (ctrl) {
    if (const KeyPress* k = pc_keyboard::find(pc_keyboard::ctrl_keys, usage_of(sc))) return {KeyAction::press, *k};
    return {};
  }
  if (const KeyPress* k = pc_keyboard::find(pc_keyboard::fixed_keys, usage_of(sc))) return {KeyAction::press, *k};
  // With Num Lock on, the keypad's digits are left to text input.
  if ((mod & KMOD_NUM) == 0)
    if (const KeyPress* k = pc_keyboard::find(pc_keyboard::keypad_keys, usage_of(sc))) return {KeyAction::press, *k};

  if (state.builtin_layout && !alt && (mod & KMOD_GUI) == 0) {
    const char32_t u = pc_keyboard::builtin_character(usage_of(sc), shift, caps_on);
    if (u != 0) {
      std::vector<KeyPress> one;
      push_unicode(u, one);
      // The system's text for this key (a Latin letter, most likely) is not
      // what the student meant.
      state.suppress_text = true;
      // Without a CP866 code there is no press, yet the system's text stays suppressed.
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
    // decode_utf8 has to move `i` even when it returns this value, since nothing else here
    // advances the loop.
    if (u == 0xFFFFFFFF) continue;
    if (caps_on && !state.shift_at_key) u = capital_of(u);
    push_unicode(u, out);
  }
}

}  // namespace sdl_keys
