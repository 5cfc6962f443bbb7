// From the page's keyboard events to the console's key presses. The page
// hands over each key as its physical key (USB HID usage, from
// KeyboardEvent.code), the character it gives in the system's layout (from
// KeyboardEvent.key, 0 for a named key) and the modifiers; text that
// arrives without a key (an input method, a paste, a test's insertText)
// comes as characters alone. Pure translation, no page calls.
#pragma once

#include <vector>

#include "console/platform.hpp"

namespace web_keys {

// Modifier bits of a key event, as the page sends them.
enum Modifier : unsigned {
  shift = 1,
  ctrl = 2,
  alt = 4,
  meta = 8,
  repeat = 16,
  num_lock = 32,
};

struct KeyboardState {
  bool builtin_layout = false;  // letters by physical key, ЙЦУКЕН
  bool caps_lock = false;       // the program's own lock (a page cannot set the real one)
};

enum class KeyAction {
  none,           // nothing for the program
  press,          // `key` goes to the program
  toggle_layout,  // the layout key (F12): the page's title changes
};

struct KeyResult {
  KeyAction action = KeyAction::none;
  platform::KeyPress key{};
};

// A key went down. `character` is the Unicode character of KeyboardEvent.key
// when it is a single character, else 0.
KeyResult key_down(KeyboardState& state, int usage, char32_t character, unsigned modifiers);

// Characters typed without a key event: each becomes a CP866 key press
// (letters follow the lock); characters CP866 lacks and control
// characters are dropped.
void text_input(const KeyboardState& state, char32_t character, std::vector<platform::KeyPress>& out);

}  // namespace web_keys
