// The pace of drawing. The program has no pauses of its own; each console
// operation is charged what it would cost on the machine this program was
// made for, and when that drawing clock runs a frame ahead of the platform's
// clock the frame is shown and the console waits for the clock to catch up.
// Under the headless platform the clock is virtual, so the pace costs no
// real time there.
#pragma once

#include <cstdint>

namespace console {

namespace cost {
// Calibrated so that the title animation takes a few seconds a word (about
// 2.5 s), each state of a panel press stays visible for about a third of a
// second (150 passes of four fills, nearly all of which change nothing), the
// grade numeral builds up within a few tenths, and a screen of text appears
// at once. tests/pace checks these figures on the virtual clock.
inline constexpr std::int64_t statement_ns = 350'000;      // one drawing operation
inline constexpr std::int64_t read_pixel_ns = 300'000;     // get_pixel
inline constexpr std::int64_t stroke_pixel_ns = 20'000;    // a pixel of a line or outline
inline constexpr std::int64_t area_pixel_ns = 300;         // a pixel of a fill or box fill
inline constexpr std::int64_t character_ns = 5'000;        // one character cell of text
inline constexpr std::int64_t print_call_ns = 100'000;     // one print_text or locate call
}  // namespace cost

// Adds `ns` to the drawing clock; may show the frame and wait.
void charge(std::int64_t ns);
// Forgets any drawing debt (for tests and a new run).
void reset_pace();

}  // namespace console
