// The few things a platform supplies to the console layer: a clock, events,
// a way to show a frame, the Caps Lock and the tone generator's tick. One
// implementation is linked into each program: platform/sdl for the desktop,
// platform/headless for tests and the script driver.
//
// Calls go one way. A platform never ends the program and never calls a
// scene: it reports what happened (a key, a closed window, a signal, a
// failure of its own) as an event, and the console decides. The only console
// code a platform calls is the tone generator's tick (console/tones.hpp).
#pragma once

#include <cstdint>
#include <limits>
#include <string>

#include "console/key_codes.hpp"

namespace console {
struct ToneQueue;
}

namespace platform {

// Monotonic time in microseconds. Real time on the desktop, virtual time
// (moved only by waits) on the headless platform.
using Micros = std::int64_t;
inline constexpr Micros forever = std::numeric_limits<Micros>::max();

enum class EventKind {
  timeout,  // the deadline came with nothing else to report
  key,      // `key` was pressed
  quit,     // the program must end: with `status`, `message` saying why
};

struct Event {
  EventKind kind = EventKind::timeout;
  KeyPress key{};
  int status = 1;
  std::string message;  // for quit: one line for the user, "the window was closed"
};

inline Event quit_event(int status, std::string message) {
  return {EventKind::quit, {}, status, std::move(message)};
}

Micros now();

// Blocks until an event arrives or the clock reaches `deadline`, keeping the
// window alive meanwhile. A deadline in the past only collects what is
// already there. `wants_key` says the program is asking for a key and has
// none waiting (the headless platform hands over its next scripted key then).
Event wait_event(Micros deadline, bool wants_key);

// Shows a frame: `pixels` holds width*height colour indices, `palette` the
// 0xRRGGBB colour of each of the 16 indices at this moment. A platform that
// cannot show it reports that from its next wait_event.
void present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette);

// Switches the keyboard's Caps Lock on, leaving the other locks as they are.
void set_caps_lock();

// Makes sure the tone generator's tick runs and takes its entries from
// `queue`: the platform calls console::tone_tick(queue) once a tick, on its
// own clock. Harmless when already running.
void start_tone_generator(console::ToneQueue& queue);

}  // namespace platform
