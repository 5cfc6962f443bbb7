/*
 * Checks the test screen by reading it back cell by cell and comparing it with a model kept apart
 * from the drawing code. frame_cell gives the code and colour wanted at a position, and
 * expect_frame_everywhere_except walks the 25 by 80 grid with it, passing over the cells a
 * predicate names. The fixture resets the console and sets the mode, then each test draws the
 * frame, some writing on the screen before or after. The box edges and blank runs are repeated
 * here as numbers, so a change of layout must be made in both places.
 */
#include "quiz/test_screen.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "support/screen_probe.hpp"

using namespace console;
using namespace quiz;

namespace {

struct Expected {
  int code;
  int color;
};

constexpr int shade = 0xB0;  // ░
constexpr int top_left = 0xC9, top_right = 0xBB, side_left = 0xCC, side_right = 0xB9;
constexpr int bottom_left = 0xC8, bottom_right = 0xBC;

// The finished test screen, cell by cell. A blank shows no glyph pixels, so
// it reads back with colour 0.
Expected frame_cell(int row, int column) {
  const auto box = [](int row, int column, int top, int bottom, int left, int right, int color) -> Expected {
    int code;
    // The side columns are tested before the rows, so a corner never turns into '='; (12, 76) is
    // on the right side and in the top row and gives 0xBB.
    if (column == left || column == right) {
      if (row == top) code = column == left ? top_left : top_right;
      else if (row == bottom) code = column == left ? bottom_left : bottom_right;
      else code = column == left ? side_left : side_right;
    } else {
      code = row == top || row == bottom ? '=' : ' ';
    }
    return {code, code == ' ' ? 0 : color};
  };
  if (row >= 2 && row <= 11) return box(row, column, 2, 11, 1, 80, 3);
  // Unlike the upper box this one leaves columns 1 and 77 to 80 to the shading, so the column has
  // to be tested as well.
  if (row >= 12 && row <= 22 && column >= 2 && column <= 76) return box(row, column, 12, 22, 2, 76, 12);
  return {shade, 3};
}

// A null `skip` compares the whole screen. The first wrong cell ends the walk, so a shifted frame
// gives one failure and one saved picture instead of hundreds.
void expect_frame_everywhere_except(bool (*skip)(int, int)) {
  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      if (skip && skip(r, c)) continue;
      const Expected e = frame_cell(r, c);
      const probe::Cell got = probe::read_screen_cell(r, c);
      if (got.code != e.code || got.color != e.color) {
        ADD_FAILURE() << "cell (" << r << ", " << c << "): code " << got.code << " colour " << got.color
                      << ", expected code " << e.code << " colour " << e.color << "; screen saved to "
                      << probe::save_for_inspection(probe::screen_shot(), "test_frame");
        return;
      }
    }
  }
}

class TestScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_console();
    set_screen_mode(ScreenMode::ega_640x350);
  }
};

TEST_F(TestScreen, FrameCellForCell) {
  draw_test_frame();
  expect_frame_everywhere_except(nullptr);
  EXPECT_EQ(shown_color(0), 0x000000u);
  // The bottom line of the lower box is printed last, in row 22 and with a new line, which leaves
  // the cursor at the start of row 23.
  EXPECT_EQ(cursor_row(), 23);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_FALSE(cursor_visible());
  EXPECT_EQ(text_color(), 12);
}

TEST_F(TestScreen, FrameCoversAnEarlierPicture) {
  // Leave a picture of another colour and background behind; the mode is
  // already in force, so nothing clears it before the frame is drawn.
  set_colors(9, 7);
  for (int r = 1; r <= 25; ++r) {
    locate(r, 1);
    print_text(repeat_char(80, "Ж"_cp), Ending::none);
  }
  locate(1, 1, 1);
  draw_test_frame();
  expect_frame_everywhere_except(nullptr);
  // Background 7 was in force before the drawing; the frame's own set_colors(3, 0) has to bring
  // back black.
  EXPECT_EQ(shown_color(0), 0x000000u);
}

TEST_F(TestScreen, EdgesWhereTheBoxesMeet) {
  draw_test_frame();
  EXPECT_EQ(probe::screen_cells_text(1, 1, 80), std::string(80, static_cast<char>(shade)));
  EXPECT_EQ(probe::read_screen_cell(2, 1).code, top_left);
  EXPECT_EQ(probe::read_screen_cell(11, 80).code, bottom_right);
  for (int r = 12; r <= 22; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(probe::read_screen_cell(r, 1).code, shade);
    EXPECT_EQ(probe::screen_cells_text(r, 77, 4), std::string(4, static_cast<char>(shade)));
  }
  EXPECT_EQ(probe::read_screen_cell(12, 2).code, top_left);
  EXPECT_EQ(probe::read_screen_cell(12, 2).color, 12);
  EXPECT_EQ(probe::read_screen_cell(22, 76).code, bottom_right);
}

// Both ends are inclusive here, while the drawing code stores a start and a length: its {8, 4, 74}
// is {8, 4, 77} here, as 4 + 74 - 1 = 77.
struct BlankRun {
  int row, first, last;
};
// The cells the question area covers: question lines, options, the marker
// and the answer message.
constexpr BlankRun cleared[] = {
    {3, 5, 79},   {4, 5, 79},   {5, 5, 78},   {6, 4, 78},   {7, 4, 78},   {8, 4, 77},
    {9, 4, 78},   {10, 4, 78},  {13, 5, 72},  {14, 5, 72},  {15, 5, 69},  {16, 5, 69},
    {17, 5, 69},  {18, 5, 63},  {19, 5, 73},  {20, 5, 63},  {21, 5, 58},
};

bool in_cleared_area(int row, int column) {
  for (const BlankRun& b : cleared)
    if (b.row == row && column >= b.first && column <= b.last) return true;
  return false;
}

// Leaves out the borders, so marks painted by this test never overwrite the frame that is compared
// at the end.
bool inside_a_box(int row, int column) {
  return (row >= 3 && row <= 10 && column >= 2 && column <= 79) ||
         (row >= 13 && row <= 21 && column >= 3 && column <= 75);
}

TEST_F(TestScreen, ClearQuestionAreaBlanksExactlyItsRuns) {
  draw_test_frame();
  // Fill the inside of both boxes with marks.
  set_colors(9);
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      if (inside_a_box(r, c)) paint_cell(r, c, 'X', 9);
  set_colors(5);
  clear_question_area();
  // Clearing sets no colours of its own, so the caller's text colour must survive it.
  EXPECT_EQ(text_color(), 5);

  for (int r = 1; r <= 25; ++r) {
    for (int c = 1; c <= 80; ++c) {
      const probe::Cell got = probe::read_screen_cell(r, c);
      if (in_cleared_area(r, c)) {
        EXPECT_EQ(got.code, ' ') << r << "," << c;
        EXPECT_EQ(got.color, 0) << r << "," << c;
      } else if (inside_a_box(r, c)) {
        EXPECT_EQ(got.code, 'X') << "(" << r << ", " << c << ") should not be blanked";
      }
    }
  }
  // The frame itself is untouched.
  expect_frame_everywhere_except(inside_a_box);
}

TEST_F(TestScreen, ClearQuestionAreaWipesTheLongestTexts) {
  draw_test_frame();
  set_colors(2);
  locate(15, 9);
  print_text(repeat_char(61, "Щ"_cp));  // reaches column 69
  locate(17, 9);
  print_text(repeat_char(59, "Щ"_cp));  // reaches column 67
  set_colors(12);
  locate(19, 6);
  print_text("=>");
  set_colors(15);
  locate(21, 25);
  print_text("Ответ принят!"_cp);
  set_colors(14);
  locate(5, 5);
  print_text(repeat_char(65, "Щ"_cp));
  clear_question_area();
  // Nothing is skipped: the texts stood on blank cells within the runs, so clearing must give back
  // the frame as first drawn.
  expect_frame_everywhere_except(nullptr);
}

}  // namespace
