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
//   shot NAME        keep the screen as it is now (DIR/NAME.png with --shots),
//                    with the process's resident memory at that moment
//   kill             end the process at once with SIGKILL, as a power cut or
//                    a killed window would (for the tests that no record is
//                    ever lost or cut)
//   # comment, or a blank line
// Keys are handed over one at a time, each when the program asks for a key
// and finds none waiting; `shot` and `kill` act at the same moments.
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
  // Where each frame shown and each key taken are written with their time
  // on the virtual clock ("frame MICROS DIGEST", "key MICROS"), the digest
  // FNV-1a over every pixel's red, green and blue; "" writes none. The pace
  // benchmark measures the browser against these times.
  std::string frames_path;
  // Every wait on the clock alone ends this much after its deadline, as a
  // timer of a busy system wakes late (the pace's tests); 0: on time.
  platform::Micros late_wakes = 0;
  // When not 0: once the virtual clock has reached this time, the next wait
  // ends the program with time_limit_status (the fuzz targets bound a long
  // tune this way).
  platform::Micros time_limit = 0;
  // Whether trace() keeps every tone entry; a long run (the soak) turns it
  // off so that the platform's own record does not grow with every tune.
  bool keep_trace = true;
};

// Exit statuses of a run that the platform ends itself.
inline constexpr int script_ended_status = 3;
inline constexpr int time_limit_status = 4;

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
  // The process's resident memory when the shot was taken (from
  // /proc/self/statm), before the shot's own copy of the screen was made.
  std::size_t resident_bytes = 0;
  std::uint32_t rgb(int x, int y) const { return palette[pixels[y * width + x] & 15]; }
  int index(int x, int y) const { return pixels[y * width + x]; }
};

// Resets the platform and loads a script. Throws ScriptError ("line N:
// ...") for a malformed line.
void load_script(std::string_view script, const Options& options = {});
// Closes the trace file, so that it holds every entry so far.
void close_trace();

// The driver (driver.cpp): resets the console too, then loads the script.
void begin(std::string_view script, const Options& options = {});

const std::vector<Shot>& shots();
const Shot& shot(std::string_view name);  // throws std::out_of_range
const std::vector<std::string>& trace();  // one line per tone entry started
bool script_done();                       // every step has been used
std::size_t steps_used();                 // steps used so far (a typed text is one a character)
// The tick number at the virtual time now.
std::int64_t current_tick();

// Each report of the student's progress the program made (kept only with
// keep_trace), as given, with the count of script steps used by then.
struct ProgressReport {
  platform::Stage stage = platform::Stage::name_asked;
  int question = 0;
  std::string name;
  std::size_t steps_used = 0;
};
const std::vector<ProgressReport>& progress_reports();

struct RunResult {
  int status = 0;
  // Why the program stopped: the failure for status 1, "script ended while
  // the program waits" for script_ended_status, "time limit reached" for
  // time_limit_status.
  std::string message;
};
// Loads the script and runs `program` on it until the program ends.
RunResult run(std::string_view script, void (*program)(), const Options& options = {});

// The process's resident memory now, in bytes (0 where /proc is missing).
std::size_t resident_bytes();

// Writes an RGB PNG of a shot; false with `error` set when it cannot.
bool write_png(const Shot& shot, const std::string& path, std::string& error);

}  // namespace headless
