/*
 * Drives the console's text, cursor and colour calls on the headless platform and reads the
 * outcome back as cells, pixels, cursor positions and shown colours. Tests on the fixture start in
 * the 640x350 mode; the plain tests begin their own headless run and pick a mode, or stay on the
 * text screen. The screen is shared state, so within a test each call builds on the mode, colours
 * and cursor left by the calls before it.
 */
#include "console/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/errors.hpp"
#include "console/graphics.hpp"
#include "platform/headless/headless.hpp"
#include "support/screen_probe.hpp"

using namespace console;

namespace {

class ScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::begin("");
    set_screen_mode(ScreenMode::ega_640x350);
  }
};

// Cycles through the alphabet, so text that lands a column off reads back differently; letters(80)
// ends in B, since 79 % 26 is 1.
std::string letters(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s.push_back(static_cast<char>('A' + i % 26));
  return s;
}

// A text fits when column + length - 1 is at most 80: 70 + 11 - 1 = 80 stays on row 1, while 70 +
// 12 - 1 = 81 moves the whole text to row 2 instead of splitting it.
TEST_F(ScreenTest, FitCheckMovesALongTextToTheNextRow) {
  struct Case {
    int column;
    int length;
    int expect_row;
    int expect_column;
  } cases[] = {
      {2, 80, 2, 1},   // 80 characters do not fit from column 2
      {1, 80, 1, 1},   // from column 1 the fit check never applies
      {2, 75, 1, 2},   // 75 characters fit from column 2
      {70, 11, 1, 70}, // exactly fits: 11 columns remain
      {70, 12, 2, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column) + ", length " + std::to_string(c.length));
    clear_screen();
    locate(1, c.column);
    const std::string text = letters(c.length);
    print_text(text, Ending::none);
    EXPECT_EQ(probe::screen_cells_text(c.expect_row, c.expect_column, c.length), text);
  }
}

// Filling the last column leaves the cursor at 81, one past the width, still on row 1. The next
// character goes to row 2, column 1, which leaves the cursor in column 2.
TEST_F(ScreenTest, PendingWrapAfterTheLastColumn) {
  locate(1, 1);
  print_text(letters(80), Ending::none);
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_column(), 81);
  print_text("Z", Ending::none);  // the wrap happens only now
  EXPECT_EQ(probe::read_screen_cell(2, 1).code, 'Z');
  EXPECT_EQ(cursor_column(), 2);
}

TEST_F(ScreenTest, NewLineOnRow25ScrollsOnlyRows1To24) {
  locate(1, 1);
  print_text("TOP");
  locate(2, 1);
  print_text("SECOND");
  locate(25, 1);
  print_text(letters(80), Ending::none);  // fills row 25 without scrolling
  EXPECT_EQ(probe::screen_cells_text(1, 1, 3), "TOP");
  // An empty text still performs its ending. The scroll lifts row 2 to row 1, blanks row 24 and
  // leaves row 25 alone, and the cursor ends on row 24 rather than 25.
  print_text("", Ending::new_line);
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(cursor_column(), 1);
  EXPECT_EQ(probe::screen_cells_text(1, 1, 6), "SECOND");
  EXPECT_EQ(probe::screen_cells_text(25, 1, 80), letters(80));
  EXPECT_EQ(probe::screen_cells_text(24, 1, 3), "   ");
}

// The new line after the text scrolls at once, so the text reads back from row 23 while the cursor
// stays on 24.
TEST_F(ScreenTest, NewLineOnRow24Scrolls) {
  locate(24, 1);
  print_text("LAST");
  EXPECT_EQ(cursor_row(), 24);
  EXPECT_EQ(probe::screen_cells_text(23, 1, 4), "LAST");
}

// Zones start every 14 columns: 1, 15, 29, 43, 57. Twelve letters from column 23 leave the cursor
// at 35, so the next start is 43. Two letters from column 60 leave it at 62; a zone from 71 would
// have just 10 columns, so row 2 follows.
TEST_F(ScreenTest, NextZoneEnding) {
  struct Case {
    int column;
    int length;
    int expect_row;
    int expect_column;
  } cases[] = {
      {23, 12, 1, 43},  // a roster name
      {1, 1, 1, 15},
      {1, 14, 1, 29},   // already at a zone start: a whole zone of blanks
      {60, 2, 2, 1},    // 80 - 61 = 19 < 10 + 14: a new line instead
      {43, 1, 1, 57},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("column " + std::to_string(c.column));
    clear_screen();
    locate(1, c.column);
    print_text(letters(c.length), Ending::next_zone);
    EXPECT_EQ(cursor_row(), c.expect_row);
    EXPECT_EQ(cursor_column(), c.expect_column);
  }
}

// A number that is not negative has a blank where the minus sign would stand, and a fraction below
// one loses its leading zero.
TEST_F(ScreenTest, NumberText) {
  EXPECT_EQ(number_text(5), " 5");
  EXPECT_EQ(number_text(0), " 0");
  EXPECT_EQ(number_text(16), " 16");
  EXPECT_EQ(number_text(-3), "-3");
  EXPECT_EQ(number_text(2.5f), " 2.5");
  EXPECT_EQ(number_text(0.5f), " .5");
}

TEST_F(ScreenTest, PrintNumberLeavesABlankAfterTheDigit) {
  locate(3, 10);
  print_number(5, Ending::none);
  print_text("X", Ending::none);
  EXPECT_EQ(probe::screen_cells_text(3, 10, 4), " 5 X");
}

// Setting the current mode again is no reset: pixels, both colours and the cursor stay, at column
// 9 after four letters from column 5. Another mode starts over with blank pixels, its own colours
// and the cursor at 1, 1.
TEST_F(ScreenTest, SameModeKeepsEverythingOtherModeClears) {
  set_colors(4, 7);
  locate(5, 5);
  print_text("KEEP", Ending::none);
  set_screen_mode(ScreenMode::ega_640x350);
  EXPECT_EQ(probe::screen_cells_text(5, 5, 4), "KEEP");
  EXPECT_EQ(text_color(), 4);
  EXPECT_EQ(shown_color(0), 0xAAAAAAu);
  EXPECT_EQ(cursor_column(), 9);

  set_screen_mode(ScreenMode::cga_320x200);
  const Canvas c = screen_canvas();
  EXPECT_EQ(c.width, 320);
  EXPECT_EQ(c.height, 200);
  // ASSERT ends the test at the first wrong pixel, where EXPECT could report 64000 of them.
  for (int i = 0; i < c.width * c.height; ++i) ASSERT_EQ(c.pixels[i], 0);
  EXPECT_EQ(shown_color(0), 0u);
  EXPECT_EQ(text_color(), 3);
  EXPECT_EQ(shown_color(3), 0xFFFFFFu);
  EXPECT_EQ(screen_columns(), 40);
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_column(), 1);
}

TEST_F(ScreenTest, SetColorsWithOneValueKeepsTheOther) {
  set_colors(4, 1);
  set_colors(9);
  EXPECT_EQ(text_color(), 9);
  EXPECT_EQ(shown_color(0), 0x0000AAu);
  set_colors(std::nullopt, 7);
  EXPECT_EQ(text_color(), 9);
  EXPECT_EQ(shown_color(0), 0xAAAAAAu);
}

// The display colour is six bits. Bits 0 to 2 add AA to blue, green and red, and bits 3 to 5 add
// 55 to the same channels. So 20 = 16 + 4 gives red AA and green 55, and 36 = 32 + 4 gives full
// red.
TEST_F(ScreenTest, DisplayColoursOfTheSixtyFourColourSet) {
  struct Case {
    int display;
    std::uint32_t rgb;
  } cases[] = {{0, 0x000000}, {1, 0x0000AA}, {7, 0xAAAAAA}, {9, 0x0000FF},
               {20, 0xAA5500}, {56, 0x555555}, {63, 0xFFFFFF}, {36, 0xFF0000}};
  for (const Case& c : cases) {
    set_colors(std::nullopt, c.display);
    EXPECT_EQ(shown_color(0), c.rgb) << "display colour " << c.display;
  }
}

// Indices 8 to 15 are 0 to 7 with 55 added to each channel, except that index 6 is AA5500 where
// the pattern would give AAAA00.
TEST_F(ScreenTest, DefaultPaletteOfTheSixteenColourMode) {
  const std::uint32_t expected[16] = {0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA,
                                      0xAA5500, 0xAAAAAA, 0x555555, 0x5555FF, 0x55FF55, 0x55FFFF,
                                      0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(shown_color(i), expected[i]) << "index " << i;
}

TEST_F(ScreenTest, BackgroundChangeRecoloursEarlierTextAtOnce) {
  locate(1, 1);
  print_text("A", Ending::none);
  const headless::Shot before = probe::screen_shot();
  set_colors(std::nullopt, 7);
  const headless::Shot after = probe::screen_shot();
  // A blank pixel of the cell, the same index, now shows light grey.
  ASSERT_EQ(before.index(0, 0), 0);
  EXPECT_EQ(before.rgb(0, 0), 0x000000u);
  EXPECT_EQ(after.rgb(0, 0), 0xAAAAAAu);
}

// The box covers the whole first text row. Printing a blank must put index 0 in all 8 x 14 pixels
// of its cell, and pixel 8, the first of the next cell, must keep colour 12.
TEST_F(ScreenTest, CellsAreOpaque) {
  fill_box({0, 0}, {639, 13}, 12);
  locate(1, 1);
  print_text(" ", Ending::none);
  const Canvas c = screen_canvas();
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(c.pixels[y * 640 + x], 0) << x << "," << y;
  EXPECT_EQ(c.pixels[8], 12);
}

// In this mode the first colour value sets what index 0 shows, not the text colour, so the text is
// still drawn in index 3.
TEST_F(ScreenTest, SmallCellsInThe320x200Mode) {
  set_screen_mode(ScreenMode::cga_320x200);
  set_colors(12);
  EXPECT_EQ(shown_color(0), 0xFF5555u);
  locate(9, 12);
  print_text("Время"_cp);
  EXPECT_EQ(probe::screen_cells_text(9, 12, 5), std::string("Время"_cp));
  EXPECT_EQ(probe::read_screen_cell(9, 12).color, 3);
}

TEST_F(ScreenTest, TextBuilders) {
  EXPECT_EQ(repeat_char(3, "░"_cp), std::string(3, '\xB0'));
  EXPECT_EQ(repeat_char(0, "x"), "");
  EXPECT_EQ(spaces(4), "    ");
  EXPECT_EQ(char_from_code(80), "P");
  // The explicit length keeps the leading zero byte, at which a plain literal would end.
  EXPECT_EQ(right_chars(std::string("\0P", 2), 1), "P");
  EXPECT_EQ(right_chars("abc", 0), "");
  EXPECT_EQ(right_chars("abc", 9), "abc");
}

TEST_F(ScreenTest, InvalidArgumentsAreIllegalFunctionCalls) {
  // True only for a ProgramFailure with exactly this message; another message or no failure gives
  // false, and an exception of another type escapes and fails the test.
  const auto illegal = [](auto f) {
    try {
      f();
    } catch (const ProgramFailure& e) {
      return std::string(e.what()) == "Illegal function call";
    }
    return false;
  };
  EXPECT_TRUE(illegal([] { locate(0); }));
  EXPECT_TRUE(illegal([] { locate(26); }));
  EXPECT_TRUE(illegal([] { locate(1, 81); }));
  EXPECT_TRUE(illegal([] { locate(1, 0); }));
  EXPECT_TRUE(illegal([] { locate(std::nullopt, std::nullopt, 2); }));
  EXPECT_TRUE(illegal([] { set_colors(16); }));
  EXPECT_TRUE(illegal([] { set_colors(std::nullopt, 64); }));
  EXPECT_TRUE(illegal([] { repeat_char(-1, "x"); }));
  EXPECT_TRUE(illegal([] { repeat_char(2, ""); }));
  EXPECT_TRUE(illegal([] { spaces(-1); }));
  EXPECT_TRUE(illegal([] { char_from_code(256); }));
  // The mode set here stays for the checks below, so their order matters: 2 is a valid display
  // colour in the 640x350 mode but no palette choice here, and 25, 40 is this mode's last cell.
  EXPECT_TRUE(illegal([] {
    set_screen_mode(ScreenMode::cga_320x200);
    locate(1, 41);
  }));
  EXPECT_TRUE(illegal([] { set_colors(std::nullopt, 2); }));  // palette choice is 0 or 1 here
  EXPECT_FALSE(illegal([] { locate(25, 40); }));
}

// A plain TEST, because the fixture would already have set a graphics mode.
TEST(ScreenBeforeAnyMode, TextScreenCannotBeDrawnOn) {
  headless::begin("");
  EXPECT_THROW(print_text("x"), ProgramFailure);
  EXPECT_THROW(clear_screen(), ProgramFailure);
  EXPECT_THROW(locate(1, 1), ProgramFailure);
}

#ifndef NDEBUG
// Builds without NDEBUG stop at a text cell off the screen instead of
// writing outside the screen's memory.
TEST(ScreenDebugChecks, CellWritersStopOffTheScreen) {
  struct Case {
    ScreenMode mode;
    int row;
    int column;
  };
  // Each case is just outside one edge. Column 41 is valid in the 80-column mode, so it shows that
  // the limit follows the current mode.
  const std::vector<Case> off = {{ScreenMode::ega_640x350, 26, 1}, {ScreenMode::ega_640x350, 1, 81},
                                 {ScreenMode::ega_640x350, 0, 1},  {ScreenMode::ega_640x350, 1, 0},
                                 {ScreenMode::cga_320x200, 1, 41}, {ScreenMode::cga_320x200, 26, 40}};
  for (const Case& c : off) {
    // A death test runs its block in a child process, so the block sets up its own screen and the
    // parent's state is unaffected.
    EXPECT_DEATH(
        {
          headless::begin("");
          set_screen_mode(c.mode);
          paint_cell(c.row, c.column, 'A', 1);
        },
        "cell off the screen")
        << "paint_cell " << c.row << ", " << c.column;
    EXPECT_DEATH(
        {
          headless::begin("");
          set_screen_mode(c.mode);
          xor_cell_block(c.row, c.column, 1, false);
        },
        "cell off the screen")
        << "xor_cell_block " << c.row << ", " << c.column;
  }
  EXPECT_DEATH(
      {
        headless::begin("");
        paint_cell(1, 1, 'A', 1);
      },
      "cell off the screen")
      << "the text screen";
  // Cell 1, 1 was valid in the mode just left, so this stops only if going back to text also drops
  // the old screen size.
  EXPECT_DEATH(
      {
        headless::begin("");
        set_screen_mode(ScreenMode::cga_320x200);
        set_screen_mode(ScreenMode::text);
        paint_cell(1, 1, 'A', 1);
      },
      "cell off the screen")
      << "the text screen after a graphics mode";
  // The last valid cell must pass both writers. It covers x 312 to 319 and y 192 to 199, so its
  // corner pixel lies in the lower half and becomes 0 xor 1 = 1.
  headless::begin("");
  set_screen_mode(ScreenMode::cga_320x200);
  paint_cell(25, 40, 'A', 1);
  xor_cell_block(25, 40, 1, true);
  EXPECT_EQ(raster::get_pixel(screen_canvas(), 319, 199), 1);  // the glyph's blank corner, xored
  reset_console();
}
#endif

}  // namespace

// Starting from the mode with 40 columns and 8-pixel cells makes the 80 and 14 below proof that
// the sizes change with the mode.
TEST(ScreenBackToText, TheTextModeLeavesNoPixelsToDrawOn) {
  headless::begin("");
  set_screen_mode(ScreenMode::cga_320x200);
  set_screen_mode(ScreenMode::text);
  EXPECT_EQ(screen_mode(), ScreenMode::text);
  EXPECT_EQ(screen_columns(), 80);
  EXPECT_EQ(cell_height(), 14);
  EXPECT_THROW(print_text("x"), ProgramFailure);
  // Colour 1 is valid in both graphics modes, so the failure comes from the text screen alone.
  EXPECT_THROW(check_drawing_color(1), ProgramFailure);
  // And from the text screen to a pixel mode again.
  set_screen_mode(ScreenMode::ega_640x350);
  EXPECT_EQ(screen_canvas().width, 640);
  EXPECT_EQ(screen_columns(), 80);
}
