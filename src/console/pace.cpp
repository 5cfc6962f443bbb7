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

}  // namespace

void charge(std::int64_t ns) {
  debt_ns += ns;
  if (debt_ns < frame_ns) return;
  const std::int64_t now_ns = platform::now() * 1000;
  if (drawing_clock_ns < now_ns) drawing_clock_ns = now_ns;  // we were idle
  drawing_clock_ns += debt_ns;
  debt_ns = 0;
  if (drawing_clock_ns > now_ns + frame_ns) {
    show_screen();
    pump_keyboard_until((drawing_clock_ns + 999) / 1000);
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
}

}  // namespace console
