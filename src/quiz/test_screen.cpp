#include "quiz/test_screen.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "console/cp866.hpp"
#include "console/screen.hpp"

using namespace console;

namespace quiz {

namespace {

// One line of a box: a left piece, n fill characters, a right piece.
std::string box_line(std::string_view left, int n, std::string_view fill, std::string_view right) {
  return std::string(left) + repeat_char(n, fill) + std::string(right);
}

std::string box_side(int n) { return std::string("╠"_cp) + spaces(n) + std::string("╣"_cp); }

void hide_cursor() { locate(std::nullopt, std::nullopt, 0); }

struct BlankRun {
  int row;
  int column;
  int blanks;
};

// Where question lines, options, the marker and the answer message stand.
// Every run lies inside a box, so the frame itself is never touched.
constexpr BlankRun question_area[] = {
    {3, 5, 75},  {4, 5, 75},  {5, 5, 74},  {6, 4, 75},  {7, 4, 75},  {8, 4, 74},
    {9, 4, 75},  {10, 4, 75}, {13, 5, 68}, {14, 5, 68}, {15, 5, 65}, {16, 5, 65},
    {17, 5, 65}, {18, 5, 59}, {19, 5, 69}, {20, 5, 59}, {21, 5, 54},
};

}  // namespace

void draw_test_frame() {
  set_colors(3, 0);
  hide_cursor();
  for (int r = 1; r <= 25; ++r) {
    locate(r, 1);
    print_text(repeat_char(80, "░"_cp), Ending::none);
  }

  // The upper box. Its lines are 80 characters long and start at column 2,
  // so each one is pushed to column 1 of the row below: the box stands in
  // rows 2 to 11 across the whole width.
  hide_cursor();
  locate(1, 2);
  print_text(box_line("╔"_cp, 78, "=", "╗"_cp), Ending::new_line);
  for (int r = 2; r <= 9; ++r) {
    locate(r, 2);
    print_text(box_side(78), Ending::new_line);
  }
  locate(10, 2);
  print_text(box_line("╚"_cp, 78, "=", "╝"_cp), Ending::new_line);

  // The lower box, rows 12 to 22, columns 2 to 76.
  set_colors(12, std::nullopt);
  hide_cursor();
  for (int r = 13; r <= 21; ++r) {
    locate(r, 2);
    print_text(box_side(73), Ending::new_line);
  }
  locate(12, 2);
  print_text(box_line("╔"_cp, 73, "=", "╗"_cp), Ending::new_line);
  locate(22, 2);
  print_text(box_line("╚"_cp, 73, "=", "╝"_cp), Ending::new_line);
}

void clear_question_area() {
  for (const BlankRun& run : question_area) {
    locate(run.row, run.column);
    print_text(spaces(run.blanks), Ending::new_line);
  }
}

}  // namespace quiz
