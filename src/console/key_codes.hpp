// The key codes of the machine the test was written for: the one vocabulary
// of the console, the script driver and every platform.
//
// A key press is its character code and its scan code. An ordinary key has
// its CP866 character in `ch` (and the scan code of its key, which the
// program never looks at); an extended key (arrows, function keys, the
// editing keys) has ch == 0 and its scan code in `scan`.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace platform {

struct KeyPress {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
};

}  // namespace platform

namespace keys {

// Character codes of the control keys the program reads.
inline constexpr std::uint8_t ctrl_c = 3;
inline constexpr std::uint8_t backspace = 8;
inline constexpr std::uint8_t tab = 9;
inline constexpr std::uint8_t enter = 13;
inline constexpr std::uint8_t escape = 27;
inline constexpr std::uint8_t space = 32;

// Scan codes of the extended keys.
namespace scan {
inline constexpr std::uint8_t up = 72, down = 80, left = 75, right = 77;
inline constexpr std::uint8_t home = 71, end = 79, page_up = 73, page_down = 81;
inline constexpr std::uint8_t insert = 82, del = 83;
inline constexpr std::uint8_t ctrl_left = 115, ctrl_right = 116, ctrl_end = 117;
inline constexpr std::uint8_t ctrl_page_down = 118, ctrl_home = 119, ctrl_page_up = 132;
inline constexpr std::uint8_t f1 = 59;  // F1..F10 are 59..68
inline constexpr std::uint8_t f11 = 133, f12 = 134;
}  // namespace scan

constexpr platform::KeyPress extended(std::uint8_t scan_code) { return {0, scan_code}; }

// The control keys as whole key presses, with the scan codes of their keys.
inline constexpr platform::KeyPress enter_key{enter, 28};
inline constexpr platform::KeyPress space_key{space, 57};
inline constexpr platform::KeyPress escape_key{escape, 1};
inline constexpr platform::KeyPress backspace_key{backspace, 14};
inline constexpr platform::KeyPress tab_key{tab, 15};
inline constexpr platform::KeyPress ctrl_c_key{ctrl_c, 46};

// The keys by name, as the script driver's `key` step writes them.
struct NamedKey {
  std::string_view name;
  platform::KeyPress key;
};

inline constexpr std::array<NamedKey, 31> named = {{
    {"Enter", enter_key},
    {"Space", space_key},
    {"Esc", escape_key},
    {"Backspace", backspace_key},
    {"Tab", tab_key},
    {"Up", extended(scan::up)},
    {"Down", extended(scan::down)},
    {"Left", extended(scan::left)},
    {"Right", extended(scan::right)},
    {"Home", extended(scan::home)},
    {"End", extended(scan::end)},
    {"PgUp", extended(scan::page_up)},
    {"PgDn", extended(scan::page_down)},
    {"Ins", extended(scan::insert)},
    {"Del", extended(scan::del)},
    {"CtrlLeft", extended(scan::ctrl_left)},
    {"CtrlRight", extended(scan::ctrl_right)},
    {"CtrlEnd", extended(scan::ctrl_end)},
    {"CtrlC", ctrl_c_key},
    {"F1", extended(scan::f1)},
    {"F2", extended(scan::f1 + 1)},
    {"F3", extended(scan::f1 + 2)},
    {"F4", extended(scan::f1 + 3)},
    {"F5", extended(scan::f1 + 4)},
    {"F6", extended(scan::f1 + 5)},
    {"F7", extended(scan::f1 + 6)},
    {"F8", extended(scan::f1 + 7)},
    {"F9", extended(scan::f1 + 8)},
    {"F10", extended(scan::f1 + 9)},
    {"F11", extended(scan::f11)},
    {"F12", extended(scan::f12)},
}};

// The key of that name; false when there is none.
constexpr bool find_named(std::string_view name, platform::KeyPress& key) {
  for (const NamedKey& k : named) {
    if (k.name == name) {
      key = k.key;
      return true;
    }
  }
  return false;
}

}  // namespace keys
