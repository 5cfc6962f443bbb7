#include "console/pace.hpp"

#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"

namespace console {
namespace {

constexpr std::int64_t frame_ns = 16'666'667;  // one display refresh

std::int64_t debt_ns = 0;          // charged but not yet put on the clock
std::int64_t drawing_clock_ns = 0; // where the modelled machine has got to
std::int64_t shown_ns = 0;         // when a frame was last shown from here
std::uint64_t waits_then = 0;      // keyboard_waits() after the pace's own last wait

// A clock ahead of the drawing by more than this, with no wait of the
// program's between, was stopped (a slow frame of the system's, a tab in
// the background): the drawing starts again from now instead of hurrying.
constexpr std::int64_t stalled_ns = 100'000'000;

}  // namespace

void charge(std::int64_t ns) {
  debt_ns += ns;
  if (debt_ns < frame_ns) return;
  const std::int64_t now_ns = platform::now() * 1000;
  // After a wait of the program's (for a key, a pause, the music) the
  // drawing starts from now. Otherwise the clock is ahead only by what
  // showing the frames and waking from the pace's own waits took: the
  // drawing keeps its clock, and the next waits are that much shorter, so
  // that this time does not add up frame after frame. (Within the same
  // microsecond the clock is on time: it waits in whole microseconds.)
  const std::int64_t behind_ns = now_ns - drawing_clock_ns;
  if (behind_ns > 0 && (keyboard_waits() != waits_then || behind_ns < 1000 || behind_ns > stalled_ns))
    drawing_clock_ns = now_ns;
  drawing_clock_ns += debt_ns;
  debt_ns = 0;
  if (drawing_clock_ns > now_ns + frame_ns) {
    show_screen();
    pump_keyboard_until((drawing_clock_ns + 999) / 1000);
    waits_then = keyboard_waits();
    shown_ns = platform::now() * 1000;
  } else if (now_ns - shown_ns >= frame_ns) {
    // Drawing is slower than the model here: still show a frame each
    // refresh, so that every step is seen as it is drawn.
    show_screen();
    shown_ns = now_ns;
  }
}

void reset_pace() {
  debt_ns = 0;
  drawing_clock_ns = 0;
  shown_ns = 0;
  waits_then = keyboard_waits();
}

}  // namespace console
