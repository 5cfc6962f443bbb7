// The few things a platform supplies to the console layer. Two
// implementations exist, chosen at link time: platform/sdl for the desktop
// program and platform/headless for tests and the script driver.
// Nothing here knows about scenes; the console layer calls down, never up.
#pragma once

#include <cstdint>
#include <limits>

namespace console {
struct ToneQueue;
}

namespace platform {

// Monotonic time in microseconds. Real time on the desktop, virtual time
// (moved only by waits) on the headless platform.
using Micros = std::int64_t;
inline constexpr Micros forever = std::numeric_limits<Micros>::max();

// One key press: an ordinary key has its CP866 character in `ch`; an
// extended key has ch == 0 and its PC scan code in `scan`.
struct KeyPress {
  std::uint8_t ch = 0;
  std::uint8_t scan = 0;
};

enum class EventKind { timeout, key, quit };
struct Event {
  EventKind kind = EventKind::timeout;
  KeyPress key{};
};

Micros now();

// Blocks until an event arrives or the clock reaches `deadline`, keeping the
// window alive meanwhile. A deadline in the past only collects what is
// already there. `wants_key` says the program is asking for a key and has
// none waiting (the headless platform hands over its next scripted key then).
Event wait_event(Micros deadline, bool wants_key);

// Shows a frame: `pixels` holds width*height colour indices, `palette` the
// 0xRRGGBB colour of each of the 16 indices at this moment.
void present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette);

// Switches the keyboard's Caps Lock on, leaving the other locks as they are.
void set_caps_lock();

// Makes sure the tone generator's tick runs and takes its entries from
// `queue` (the tick calls console::tone_tick). Harmless when already running.
void start_tone_generator(console::ToneQueue& queue);

}  // namespace platform
