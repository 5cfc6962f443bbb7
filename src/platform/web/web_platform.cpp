// The browser platform: the page's canvas shows the console's picture, the
// page's key events are the keyboard, the page's clock is the clock, and the
// tone generator ticks inside now() and wait_event for the time that has
// passed, each entry scheduled in WebAudio at its own tick's time. There
// are no threads: a wait sleeps (ASYNCIFY) until a key event or its deadline.
// The functions of the page it calls are in library.js.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/platform.hpp"
#include "console/tones.hpp"
#include "platform/web/web_keys.hpp"

extern "C" {
double web_now_ms();
void web_wait(double ms);
// The next key event the page holds: 0 none, 1 a key (usage, character,
// modifiers), 2 a character typed without a key.
int web_next_key(int* usage, int* character, int* modifiers);
void web_present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette);
void web_show_layout(int builtin);
// Each tick comes with its time on the program's clock (microseconds), so
// the page schedules the sound without tick arithmetic of its own.
void web_tone_run(double first_tick, double first_micros);
void web_tone(double tick, double at_micros, double end_micros, int is_tone, int frequency, int ticks);
void web_turn_began();
// How far the student is: the name typed (UTF-8, "" while it is being
// typed), the question on the screen (0 before the first), and whether the
// turn's record is written.
void web_progress(const char* name_utf8, int question, int finished);
// What the program waits for (platform::Awaiting as a number), for the
// page's touch controls.
void web_awaiting(int what);
}

namespace {

using platform::Event;
using platform::EventKind;
using platform::KeyPress;
using platform::Micros;

web_keys::KeyboardState keyboard;
std::deque<KeyPress> waiting;
bool layout_shown = false;

console::ToneQueue* tones = nullptr;
std::int64_t next_tick = 0;
double last_yield_ms = 0;

Micros clock_now() { return static_cast<Micros>(web_now_ms() * 1000.0); }

// A tick that would find the queue empty and stop the generator waits while
// its time is later than this: the program slept until then and, with a
// timer that woke it late, has not yet had its chance to queue the next
// entries (on a tick of its own thread it would have). Released when the
// program next waits.
Micros hold_after = platform::forever;

bool would_stop(const console::ToneQueue& q) {
  return q.ticks_left.load() <= 1 && q.head.load() == q.tail.load();
}

// Runs every tick whose time has come; each entry that starts is handed to
// the page at its own tick.
void run_ticks_until(Micros t) {
  while (tones && tones->running.load() && console::tick_time_micros(next_tick) <= t) {
    if (console::tick_time_micros(next_tick) > hold_after && would_stop(*tones)) break;
    const console::TickOutcome out = console::tone_tick(*tones);
    if (out.started)
      web_tone(static_cast<double>(next_tick), static_cast<double>(console::tick_time_micros(next_tick)),
               static_cast<double>(console::tick_time_micros(next_tick + out.entry.ticks)),
               out.entry.kind == console::ToneKind::tone ? 1 : 0, out.entry.frequency, out.entry.ticks);
    ++next_tick;
  }
}

void show_layout() {
  if (layout_shown) return;
  layout_shown = true;
  web_show_layout(keyboard.builtin_layout ? 1 : 0);
}

// Takes the page's key events into `waiting`.
void take_page_keys() {
  int usage = 0, character = 0, modifiers = 0;
  while (const int kind = web_next_key(&usage, &character, &modifiers)) {
    if (kind == 2) {
      std::vector<KeyPress> typed;
      web_keys::text_input(keyboard, static_cast<char32_t>(character), typed);
      waiting.insert(waiting.end(), typed.begin(), typed.end());
      continue;
    }
    const web_keys::KeyResult r =
        web_keys::key_down(keyboard, usage, static_cast<char32_t>(character), static_cast<unsigned>(modifiers));
    if (r.action == web_keys::KeyAction::press) waiting.push_back(r.key);
    if (r.action == web_keys::KeyAction::toggle_layout) {
      keyboard.builtin_layout = !keyboard.builtin_layout;
      layout_shown = false;
      show_layout();
    }
  }
}

// Lets the page run for up to `ms` milliseconds (its events, its painting);
// a key event ends the sleep early.
void sleep_ms(double ms) {
  web_wait(ms);
  last_yield_ms = web_now_ms();
}

}  // namespace

namespace platform {

// The page holds nothing for the program to give back: its canvas, keys and
// sound stay with the page, which learns of the end from web_finished.
void start() {}
void finish() {}

Micros now() {
  const Micros t = clock_now();
  run_ticks_until(t);
  return t;
}

// Keys come from a person and are reported whenever they come: whether the
// program is asking for one changes nothing here.
Event wait_event(Micros deadline, bool /*wants_key*/) {
  show_layout();
  hold_after = forever;
  for (;;) {
    take_page_keys();
    if (!waiting.empty()) {
      const KeyPress k = waiting.front();
      waiting.pop_front();
      Event e;
      e.kind = EventKind::key;
      e.key = k;
      return e;
    }
    const Micros t = now();
    if (t >= deadline) {
      // A program that only polls still lets the page paint and take keys.
      if (web_now_ms() - last_yield_ms >= 16) {
        sleep_ms(0);
        continue;
      }
      return {};
    }
    Micros span = deadline - t;
    // While a tune plays its ticks are run at least every 20 ms: the page
    // schedules each entry ahead of its time, so none is late.
    if (tones && tones->running.load()) span = std::min<Micros>(span, 20'000);
    span = std::min<Micros>(span, Micros{1} << 40);
    sleep_ms(static_cast<double>(span) / 1000.0);
    hold_after = std::min(hold_after, t + span);
  }
}

void present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette) {
  web_present(pixels, width, height, palette);
}

// The program turns the lock on as each student's turn begins: the page
// takes it as that start (it asks before a tab with a turn under way is
// closed).
void set_caps_lock() {
  keyboard.caps_lock = true;
  web_turn_began();
}

// The page passes it on to the classroom server, when there is one.
void progress(Stage stage, int question, std::string_view name) {
  static std::string name_utf8;
  if (stage == Stage::name_asked) name_utf8.clear();
  if (stage == Stage::name_entered) {
    // The blanks that pad the name to 12 are not part of it.
    const std::size_t end = name.find_last_not_of(' ');
    name_utf8 = cp866::to_utf8(name.substr(0, end == std::string_view::npos ? 0 : end + 1));
  }
  web_progress(name_utf8.c_str(), question, stage == Stage::finished ? 1 : 0);
}

void awaiting(Awaiting what) { web_awaiting(static_cast<int>(what)); }

void start_tone_generator(console::ToneQueue& queue) {
  tones = &queue;
  if (!queue.running.load()) {
    next_tick = console::first_tick_after(clock_now());
    web_tone_run(static_cast<double>(next_tick), static_cast<double>(console::tick_time_micros(next_tick)));
    queue.running.store(true);
  }
}

}  // namespace platform
