#include "quiz/answer_selection.hpp"

#include <cstdint>
#include <optional>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/key_codes.hpp"

using namespace console;

namespace quiz {

namespace {

constexpr std::int16_t first_option_row = 13;
constexpr std::int16_t last_option_row = 19;
constexpr int marker_column = 6;

void print_at_marker(std::int16_t row, std::string_view text) {
  locate(row, marker_column);
  print_text(text, Ending::new_line);
}

// The next key press; waits without spinning until one is there.
KeyString next_key() {
  KeyString k;
  while (k.empty()) {
    wait_until_key_waiting();
    k = poll_key();
  }
  return k;
}

}  // namespace

std::int16_t choose_answer() {
  std::int16_t m = first_option_row;
  for (;;) {
    set_colors(12, std::nullopt);
    print_at_marker(m, "=>");
    const KeyString k = next_key();
    // Only the last character is looked at, so the letters "P" and "H" move
    // the marker just like the Down and Up arrows.
    if (right_chars(k, 1) == char_from_code(keys::scan::down)) {
      m = static_cast<std::int16_t>(m + 2);
      print_at_marker(static_cast<std::int16_t>(m - 2), "  ");
      if (m > last_option_row) m = first_option_row;
      print_at_marker(m, "=>");
    }
    if (right_chars(k, 1) == char_from_code(keys::scan::up)) {
      m = static_cast<std::int16_t>(m - 2);
      print_at_marker(static_cast<std::int16_t>(m + 2), "  ");
      if (m < first_option_row) m = last_option_row;
      print_at_marker(m, "=>");
    }
    if (k == char_from_code(keys::enter)) break;
  }
  // The same message for right and wrong answers: whether it was right is
  // the grading's business.
  set_colors(15, std::nullopt);
  locate(21, 25);
  print_text("Ответ принят!"_cp, Ending::new_line);
  pause_seconds(2);
  return m;
}

}  // namespace quiz
