// From SDL's keyboard events to the console's key presses: control and
// extended keys by physical key (scancode), characters from text input,
// the built-in Russian layout and the Caps Lock rule for letters.
//
// Pure translation, no SDL calls: the window code feeds it the events and
// the lock state, so it can be tested without a display.
#pragma once

#include <SDL_keyboard.h>
#include <SDL_scancode.h>

#include <vector>

#include "console/platform.hpp"

namespace sdl_keys {

// The key that switches the built-in Russian layout on and off. No screen
// of the program uses it.
inline constexpr SDL_Scancode layout_key = SDL_SCANCODE_F12;

struct KeyboardState {
  bool builtin_layout = false;  // letters by physical key, ЙЦУКЕН
  bool suppress_text = false;   // the last key's text input is replaced
  bool shift_at_key = false;    // Shift was held at the last key press
};

enum class KeyAction {
  none,               // nothing for the program
  press,              // `key` goes to the program
  toggle_fullscreen,  // Alt+Enter or F11
  toggle_layout,      // the layout key
  caps_lock,          // the Caps Lock key itself
};

struct KeyResult {
  KeyAction action = KeyAction::none;
  platform::KeyPress key{};
};

// A key went down (or repeats, while held). `mod` is the event's modifier
// state; `caps_on` whether the Caps Lock is on.
KeyResult key_down(KeyboardState& state, SDL_Scancode scancode, unsigned mod, bool repeat, bool caps_on);

// A text input event (UTF-8): appends its characters as CP866 key presses.
// Characters CP866 has no code for, and control characters, are dropped.
// While the lock is on (and Shift was not held), lower-case Latin and
// Cyrillic letters become capitals.
void text_input(KeyboardState& state, const char* utf8, bool caps_on, std::vector<platform::KeyPress>& out);

// The letter the built-in layout gives for a physical key (lower case, as
// Unicode), or 0 when the key is not one of its letters.
char32_t builtin_letter(SDL_Scancode scancode);

// The capital of a lower-case Latin or Cyrillic letter; any other character
// unchanged.
char32_t capital_of(char32_t u);

}  // namespace sdl_keys
