// The headless platform: keys come from a script, time is a virtual clock
// that only waits move, frames are kept for shots, and the tone generator
// ticks on the virtual clock and can write a trace of every entry.
//
// A script is UTF-8 text, one step a line:
//   type TEXT        one key press for each character of TEXT (as CP866)
//   key NAME [xN]    a named key (Enter, Space, Esc, Backspace, Tab, Up, Down,
//                    Left, Right, Home, End, PgUp, PgDn, Ins, Del, CtrlLeft,
//                    CtrlRight, CtrlEnd, CtrlC, F1..F12), N times
//   wait SECONDS     let that much time pass with no key
//   shot NAME        keep the screen as it is now (DIR/NAME.png with --shots)
//   # comment, or a blank line
// Keys are handed over one at a time, each when the program asks for a key
// and finds none waiting.
#pragma once

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "console/platform.hpp"

namespace headless {

struct Options {
  std::string shots_dir;   // where shots are written as PNG; "" keeps them in memory only
  std::string trace_path;  // where tone entries are written; "" keeps them in memory only
};

// A malformed script line.
struct ScriptError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

struct Shot {
  std::string name;
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;        // colour indices
  std::array<std::uint32_t, 16> palette{}; // 0xRRGGBB of each index
  std::uint32_t rgb(int x, int y) const { return palette[pixels[y * width + x] & 15]; }
  int index(int x, int y) const { return pixels[y * width + x]; }
};

// Resets the console and the platform and loads a script. Throws
// ScriptError ("line N: ...") for a malformed line.
void begin(std::string_view script, const Options& options = {});

const std::vector<Shot>& shots();
const Shot& shot(std::string_view name);  // throws std::out_of_range
const std::vector<std::string>& trace();  // one line per tone entry started
bool script_done();                       // every step has been used
// The tick number at the virtual time now.
std::int64_t current_tick();

struct RunResult {
  int status = 0;
  std::string message;  // why the program stopped, for status 1
};
// Loads the script and runs `program` on it until the program ends.
RunResult run(std::string_view script, void (*program)(), const Options& options = {});

// Writes an RGB PNG of a shot; false with `error` set when it cannot.
bool write_png(const Shot& shot, const std::string& path, std::string& error);

}  // namespace headless
