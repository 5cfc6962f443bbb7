/*
 * Turns key events and typed text into the console's KeyPress codes. key_down tries its key tables
 * in a fixed order before it looks at characters, and both entry points apply the program's own
 * Caps Lock, kept in KeyboardState.
 */
#include "platform/web/web_keys.hpp"

#include "console/cp866.hpp"
#include "platform/pc_keyboard.hpp"

namespace web_keys {
namespace {

using platform::KeyPress;
namespace pk = pc_keyboard;

// A letter under the program's lock: a capital, or with Shift held a small
// letter (as a real lock gives); any other character as it came.
char32_t under_lock(char32_t u, bool shift, bool caps_on) {
  if (!caps_on) return u;
  return shift ? pk::small_of(u) : pk::capital_of(u);
}

bool to_key(char32_t u, KeyPress& out) {
  const int code = cp866::from_unicode(u);
  // Control codes and DEL are refused, as is any negative result; 'A' passes as 65.
  if (code < 32 || code == 127) return false;
  out = {static_cast<std::uint8_t>(code), 0};
  return true;
}

}  // namespace

KeyResult key_down(KeyboardState& state, int usage, char32_t character, unsigned mods) {
  const bool shift = (mods & Modifier::shift) != 0;
  const bool ctrl = (mods & Modifier::ctrl) != 0;
  const bool alt = (mods & Modifier::alt) != 0;
  const bool meta = (mods & Modifier::meta) != 0;
  const bool again = (mods & Modifier::repeat) != 0;

  // A held F12 is still consumed, but its repeats do not flip the layout back and forth.
  if (usage == pk::usage::f12) return {again ? KeyAction::none : KeyAction::toggle_layout, {}};
  if (usage == pk::usage::caps_lock) {
    if (!again) state.caps_lock = !state.caps_lock;
    return {};
  }
  if (ctrl) {
    if (const KeyPress* k = pk::find(pk::ctrl_keys, usage)) return {KeyAction::press, *k};
    // An unlisted Ctrl combination ends here, so it never types its letter.
    return {};
  }
  if (const KeyPress* k = pk::find(pk::fixed_keys, usage)) return {KeyAction::press, *k};
  if ((mods & Modifier::num_lock) == 0)
    if (const KeyPress* k = pk::find(pk::keypad_keys, usage)) return {KeyAction::press, *k};
  if (alt || meta) return {};

  KeyPress k;
  // A key the built-in layout does not know gives 0 and falls through to the browser's character.
  if (state.builtin_layout)
    if (const char32_t u = pk::builtin_character(usage, shift, state.caps_lock))
      return to_key(u, k) ? KeyResult{KeyAction::press, k} : KeyResult{};
  if (character != 0 && to_key(under_lock(character, shift, state.caps_lock), k)) return {KeyAction::press, k};
  return {};
}

void text_input(const KeyboardState& state, char32_t character, std::vector<KeyPress>& out) {
  KeyPress k;
  // No Shift state comes with the text, so under the lock 'a' and 'A' both give 'A'.
  if (to_key(under_lock(character, false, state.caps_lock), k)) out.push_back(k);
}

}  // namespace web_keys
