/*
 * Runs a console program on a script of steps under a simulated clock, so no wait takes real time.
 * load_script parses the text and resets the one shared state; from then on wait_event does the
 * driving, taking steps until it has a key, a quit or a reached deadline to return. Moving the
 * clock also runs the tone ticks that fall due, so keys, frames and sound share one timeline.
 * present only notes the latest picture, and a shot step copies it. close_trace has to follow the
 * run for the trace files to be complete.
 */
#include "platform/headless/headless.hpp"

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>

#include "console/cp866.hpp"
#include "console/key_codes.hpp"
#include "console/tones.hpp"

namespace headless {
namespace {

enum class StepKind { key, wait, shot, kill };

// The size of a shot taken before the program has shown any picture.
constexpr int blank_screen_width = 640;
constexpr int blank_screen_height = 350;
// One action of the script. A key step uses key, a wait step duration and a shot step name; the
// other fields keep their defaults.
struct Step {
  StepKind kind;
  platform::KeyPress key{};
  platform::Micros duration = 0;
  std::string name;
};

// Everything a run changes. load_script assigns a fresh State, so each default here is the value
// at the start of a run.
struct State {
  Options options;
  std::vector<Step> steps;
  std::size_t next_step = 0;
  std::deque<platform::KeyPress> delivered;  // handed over, not yet taken
  // Simulated time in microseconds. It changes only in advance_to and never goes back.
  platform::Micros clock = 0;
  platform::Micros quiet_until = 0;  // a `wait` step still running
  // The last frame shown.
  const std::uint8_t* frame = nullptr;
  int frame_w = 0, frame_h = 0;
  std::array<std::uint32_t, 16> frame_palette{};
  std::vector<Shot> shots;
  std::vector<std::string> trace;
  std::vector<ProgressReport> progress;
  std::FILE* trace_file = nullptr;
  std::FILE* frames_file = nullptr;
  console::ToneQueue* tones = nullptr;
  std::int64_t next_tick = 0;
  std::string failure;  // a shot that could not be written, reported by the next wait
};

State state;

// Runs every tick due up to and including t. The running flag is read again before each tick, so
// ticking stops as soon as it is cleared.
void run_ticks_until(platform::Micros t) {
  while (state.tones && state.tones->running.load() && console::tick_time_micros(state.next_tick) <= t) {
    const console::TickOutcome out = console::tone_tick(*state.tones);
    // Only a tick that starts a new entry is logged, under its own number, since next_tick moves
    // on afterwards.
    if (out.started) {
      char line[96];
      std::snprintf(line, sizeof line, "%lld %s %u %u", static_cast<long long>(state.next_tick),
                    out.entry.kind == console::ToneKind::tone ? "tone" : "gap",
                    static_cast<unsigned>(out.entry.frequency), static_cast<unsigned>(out.entry.ticks));
      if (state.options.keep_trace) state.trace.emplace_back(line);
      if (state.trace_file) std::fprintf(state.trace_file, "%s\n", line);
    }
    ++state.next_tick;
  }
}

// A time at or before the clock is ignored, so callers may pass a deadline that has already gone
// by.
void advance_to(platform::Micros t) {
  if (t <= state.clock) return;
  run_ticks_until(t);
  state.clock = t;
}

[[noreturn]] void script_error(int line, const std::string& what) {
  throw ScriptError("line " + std::to_string(line) + ": " + what);
}

// Checks the whole script before any step runs. Blank and comment lines are skipped but still
// counted, so the line number in an error matches the text.
std::vector<Step> parse_script(std::string_view text) {
  std::vector<Step> steps;
  int line_no = 0;
  while (!text.empty()) {
    ++line_no;
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line[0] == '#') continue;
    // Only the first space separates word and argument: "type" followed by two spaces and "a"
    // types a space and then "a".
    const std::size_t sp = line.find(' ');
    const std::string_view word = line.substr(0, sp);
    const std::string_view rest = sp == std::string_view::npos ? std::string_view{} : line.substr(sp + 1);
    if (word == "type") {
      std::string bytes;
      if (rest.empty()) script_error(line_no, "type needs a text");
      if (!cp866::to_cp866(rest, bytes)) script_error(line_no, "a character that CP866 does not have");
      for (const char ch : bytes) {
        if (ch == 0) script_error(line_no, "cannot type the character 0");
        steps.push_back({StepKind::key, {static_cast<std::uint8_t>(ch), 0}, 0, {}});
      }
    } else if (word == "key") {
      std::string_view name = rest;
      int count = 1;
      const std::size_t x = rest.find(' ');
      if (x != std::string_view::npos) {
        name = rest.substr(0, x);
        std::string_view times = rest.substr(x + 1);
        if (times.size() < 2 || times[0] != 'x') script_error(line_no, "expected xN after the key name");
        const auto [p, ec] = std::from_chars(times.data() + 1, times.data() + times.size(), count);
        // The number must use up all the text after the x: "x3" gives three steps, while "x3a",
        // "x0" and a count too large for an int are refused.
        if (ec != std::errc() || p != times.data() + times.size() || count < 1)
          script_error(line_no, "bad repeat count");
      }
      platform::KeyPress key;
      if (!keys::find_named(name, key)) script_error(line_no, "unknown key '" + std::string(name) + "'");
      for (int i = 0; i < count; ++i) steps.push_back({StepKind::key, key, 0, {}});
    } else if (word == "wait") {
      double seconds = -1;
      const std::string s(rest);
      char* end = nullptr;
      seconds = std::strtod(s.c_str(), &end);
      // Written as !(seconds >= 0) so that NaN is refused along with negative numbers.
      if (s.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e6)
        script_error(line_no, "wait needs a number of seconds");
      // Adding 0.5 rounds to the nearest microsecond: 1.5 seconds become 1500000.
      steps.push_back({StepKind::wait, {}, static_cast<platform::Micros>(seconds * 1e6 + 0.5), {}});
    } else if (word == "shot") {
      // The name becomes a file name inside shots_dir, so it may not contain parts of a path.
      if (rest.empty() || rest.find('/') != std::string_view::npos || rest.find("..") != std::string_view::npos)
        script_error(line_no, "shot needs a plain name");
      steps.push_back({StepKind::shot, {}, 0, std::string(rest)});
    } else if (word == "kill") {
      if (!rest.empty()) script_error(line_no, "kill takes nothing after it");
      steps.push_back({StepKind::kill, {}, 0, {}});
    } else {
      script_error(line_no, "unknown step '" + std::string(word) + "'");
    }
  }
  return steps;
}

void take_shot(const std::string& name) {
  Shot s;
  s.name = name;
  // Measured before the pixels are copied, so the figure leaves out this shot's own copy.
  s.resident_bytes = resident_bytes();
  if (state.frame && state.frame_w > 0 && state.frame_h > 0) {
    s.width = state.frame_w;
    s.height = state.frame_h;
    s.pixels.assign(state.frame, state.frame + static_cast<std::size_t>(s.width) * s.height);
    s.palette = state.frame_palette;
  } else {
    // Before any picture: the machine's text screen, blank and black.
    s.width = blank_screen_width;
    s.height = blank_screen_height;
    s.pixels.assign(static_cast<std::size_t>(s.width) * s.height, 0);
  }
  if (!state.options.shots_dir.empty()) {
    std::string error;
    // A failed write does not stop the shot from being kept in memory; wait_event finds the
    // failure on its next turn and quits with status 1.
    if (!write_png(s, state.options.shots_dir + "/" + name + ".png", error)) state.failure = error;
  }
  state.shots.push_back(std::move(s));
}

}  // namespace

void load_script(std::string_view script, const Options& options) {
  // Parsing comes first: a bad script throws while the previous run's state is still whole.
  std::vector<Step> steps = parse_script(script);
  // The old files must be closed before the state is replaced, because the assignment drops their
  // handles.
  close_trace();
  state = State{};
  state.options = options;
  state.steps = std::move(steps);
  if (!options.trace_path.empty()) {
    state.trace_file = std::fopen(options.trace_path.c_str(), "w");
    if (!state.trace_file) throw ScriptError(options.trace_path + ": " + std::strerror(errno));
  }
  if (!options.frames_path.empty()) {
    state.frames_file = std::fopen(options.frames_path.c_str(), "w");
    if (!state.frames_file) throw ScriptError(options.frames_path + ": " + std::strerror(errno));
  }
}

const std::vector<Shot>& shots() { return state.shots; }

// With duplicate names the earliest shot wins. The reference points into the vector, so a later
// shot or load_script can invalidate it.
const Shot& shot(std::string_view name) {
  for (const Shot& s : state.shots)
    if (s.name == name) return s;
  throw std::out_of_range("no shot named " + std::string(name));
}

const std::vector<std::string>& trace() { return state.trace; }

const std::vector<ProgressReport>& progress_reports() { return state.progress; }

std::size_t resident_bytes() {
  // The second field of /proc/self/statm: resident pages.
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  // Zero means that the size could not be read.
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  const int n = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  if (n != 2) return 0;
  return static_cast<std::size_t>(resident) * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// True once the last step has been taken up, even if it is a wait that is still running.
bool script_done() { return state.next_step == state.steps.size(); }
std::size_t steps_used() { return state.next_step; }
std::int64_t current_tick() { return console::first_tick_after(state.clock) - 1; }

// Clearing the pointers makes a second call harmless, as when both finish and load_script close
// the files.
void close_trace() {
  if (state.trace_file) std::fclose(state.trace_file);
  state.trace_file = nullptr;
  if (state.frames_file) std::fclose(state.frames_file);
  state.frames_file = nullptr;
}

bool write_png(const Shot& shot, const std::string& path, std::string& error) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // libpng reports an error by jumping back to this setjmp, so the branch serves a failed setup as
  // well as a failure in the later png calls.
  if (!png || !info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    error = path + ": cannot write the PNG";
    return false;
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, shot.width, shot.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<std::size_t>(shot.width) * 3);
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      const std::uint32_t c = shot.rgb(x, y);
      // The colour is packed as 0xRRGGBB: 0xFF5555 gives the bytes FF, 55, 55.
      row[x * 3] = static_cast<png_byte>(c >> 16);
      row[x * 3 + 1] = static_cast<png_byte>(c >> 8);
      row[x * 3 + 2] = static_cast<png_byte>(c);
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Closing flushes what is still buffered, so a full disk may show up only here.
  if (std::fclose(f) != 0) {
    error = path + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace headless

// --- the platform contract ----------------------------------------------------

namespace platform {

// load_script readies the platform for a run; the end of a run closes the
// trace, so that the file holds every entry.
void start() {}
void finish() { headless::close_trace(); }

Micros now() { return headless::state.clock; }

// The order of the checks matters: a failed shot first, then a key already handed over, then quiet
// time, and only then new steps. An empty event means that the wait ended without a key.
Event wait_event(Micros deadline, bool wants_key) {
  using headless::state;
  // Tested once per call, so a single long wait can carry the clock past the limit. A limit of
  // zero turns it off.
  if (state.options.time_limit > 0 && state.clock >= state.options.time_limit)
    return quit_event(headless::time_limit_status, "time limit reached");
  for (;;) {
    if (!state.failure.empty()) return quit_event(1, state.failure);
    if (!state.delivered.empty()) {
      const KeyPress k = state.delivered.front();
      state.delivered.pop_front();
      if (state.frames_file) std::fprintf(state.frames_file, "key %lld\n", static_cast<long long>(state.clock));
      return {EventKind::key, k, 0, {}};
    }
    // No step is taken during quiet time. With the clock at 5000, a poll moves it to 6000 if quiet
    // lasts until 9000, but to 5400 if it lasts until 5400; without that the clock would stand
    // still and the quiet never end.
    if (state.quiet_until > state.clock) {
      // A program that polls again and again lets the quiet time pass
      // a millisecond a poll.
      if (wants_key && deadline <= state.clock) deadline = std::min(state.quiet_until, state.clock + 1000);
      // A deadline inside the quiet time ends this call and leaves the rest to later ones.
      // Otherwise the quiet is used up and the same call goes on to the next step.
      if (deadline <= state.quiet_until) {
        headless::advance_to(deadline);
        return {};
      }
      headless::advance_to(state.quiet_until);
    }
    // A wait that wants no key leaves the script where it is. late_wakes makes it overshoot: a
    // deadline of 2000 with 300 ends at 2300.
    if (!wants_key) {
      headless::advance_to(deadline + state.options.late_wakes);
      return {};
    }
    // With no steps left no key can come, so an endless wait or a poll would never be answered and
    // the program is told to quit. A wait with a later deadline simply runs to it.
    if (state.next_step == state.steps.size()) {
      if (deadline == forever || deadline <= state.clock)
        return quit_event(headless::script_ended_status, "script ended while the program waits");
      headless::advance_to(deadline);
      return {};
    }
    // Taking a step does not move the clock. The loop then goes round: a key is returned at the
    // top, a wait takes effect as quiet time, and after a shot the next step follows at once.
    const headless::Step& step = state.steps[state.next_step++];
    switch (step.kind) {
      case headless::StepKind::key:
        state.delivered.push_back(step.key);
        break;
      case headless::StepKind::wait:
        state.quiet_until = state.clock + step.duration;
        break;
      case headless::StepKind::shot:
        headless::take_shot(step.name);
        break;
      // SIGKILL cannot be caught, so the process dies without cleanup and trace lines still
      // buffered are lost.
      case headless::StepKind::kill:
        ::raise(SIGKILL);
        break;
    }
  }
}

void present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette) {
  // Only the pointer is kept, while the palette is copied. The pixels must stay valid until the
  // next present or load_script, and a shot shows what they hold when it is taken.
  headless::state.frame = pixels;
  headless::state.frame_w = width;
  headless::state.frame_h = height;
  std::memcpy(headless::state.frame_palette.data(), palette, 16 * sizeof(std::uint32_t));
  if (std::FILE* f = headless::state.frames_file) {
    // An FNV-1a hash over the red, green and blue bytes of each pixel. It follows the colours
    // shown and not the indices, so a palette change alone can alter it.
    std::uint32_t digest = 0x811c9dc5;
    for (std::size_t i = 0, n = static_cast<std::size_t>(width) * height; i < n; ++i) {
      const std::uint32_t c = palette[pixels[i] & 15];
      for (const int shift : {16, 8, 0}) digest = (digest ^ ((c >> shift) & 0xff)) * 16777619u;
    }
    std::fprintf(f, "frame %lld %u\n", static_cast<long long>(headless::state.clock), digest);
  }
}

void set_caps_lock() {}

// Stores the number of steps taken so far, which ties the report to a place in the script.
void progress(Stage stage, int question, std::string_view name) {
  if (headless::state.options.keep_trace)
    headless::state.progress.push_back({stage, question, std::string(name), headless::state.next_step});
}

// The script's keys come as the script says, whatever the program waits for.
void awaiting(Awaiting) {}

void start_tone_generator(console::ToneQueue& queue) {
  headless::state.tones = &queue;
  // A generator already running keeps its tick count. A new start begins with the first tick after
  // the present time, so no past ticks are made up.
  if (!queue.running.load()) {
    headless::state.next_tick = console::first_tick_after(headless::state.clock);
    queue.running.store(true);
  }
}

}  // namespace platform
