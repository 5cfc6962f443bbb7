// The keyboard: the buffer of key presses, KeyString, poll_key, wait_keys,
// input_line, pause_seconds, and the shared waits built on them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/platform.hpp"

namespace console {

// One key press as text: "" for none, one character for an ordinary key,
// the character 0 and the scan code for an extended key.
using KeyString = std::string;

// Takes the oldest key press from the buffer; "" at once when there is none.
KeyString poll_key();
// Waits for n characters; an extended key gives 0 now and its scan code to
// the next call.
std::string wait_keys(int n);
// Shows `prompt` and "? ", lets the user edit a line, parses one item. With
// `fixed_length` the item is cut or blank-padded to that many characters.
std::string input_line(std::string_view prompt, std::optional<int> fixed_length = std::nullopt);
// Waits n seconds of 18.2 Hz timer ticks, or until a key is pressed; the key
// stays in the buffer. n = 0 waits for a key only.
void pause_seconds(int n);
// The number of 18.2 Hz timer ticks in n seconds (36 for 2).
int timer_ticks_for(int seconds);

// Discards every key until the one-character key `key` arrives.
void wait_for_key(std::string_view key);
// Switches Caps Lock on.
void set_caps_lock();

// Blocks until the buffer holds a key (takes nothing away).
void wait_until_key_waiting();
// Keeps collecting key presses into the buffer until the platform clock
// reaches `deadline` (the pace of drawing and the music waits use this).
void pump_keyboard_until(platform::Micros deadline);
// How many waits for keys or for the clock (every wait above and
// pump_keyboard_until) have begun so far: the pace of drawing tells its own
// waits from the program's.
std::uint64_t keyboard_waits();
// Number of key presses waiting in the buffer.
int keys_waiting();

void reset_keyboard();

}  // namespace console
