// Reading the screen back as text cells, for tests: which character and
// colour a cell shows, recognised against the program's own font.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "platform/headless/headless.hpp"

namespace probe {

struct Cell {
  int code = -1;   // CP866 code, -1 when the cell holds no single glyph
  int color = 0;   // colour index of the glyph's pixels (0 for a blank cell)
};

Cell read_cell(const std::uint8_t* pixels, int width, int cell_height, int row, int column);
Cell read_cell(const headless::Shot& shot, int row, int column);
// The console's own screen as it is now.
Cell read_screen_cell(int row, int column);

// Whether the cells from (row, column) show `text` (CP866), glyph for glyph,
// each in `color` (any single colour when color is -1). Compares pixels, so
// look-alike letters (Latin C and Cyrillic С) both match. On a mismatch the
// message names the first differing cell. Use as EXPECT_TRUE(probe::shows(...)).
::testing::AssertionResult shows(const headless::Shot& shot, int row, int column, std::string_view text,
                                 int color = -1);
::testing::AssertionResult screen_shows(int row, int column, std::string_view text, int color = -1);

// `count` cells from (row, column) as CP866 text (for messages; a cell whose
// glyph two codes share reads as the lower code) ('?' for an unrecognised cell).
std::string cells_text(const headless::Shot& shot, int row, int column, int count);
std::string screen_cells_text(int row, int column, int count);

// A failing comparison writes the picture to the test's output directory
// (MODELTEST_BINARY_DIR/test-output/NAME.png) and returns the path.
std::string save_for_inspection(const headless::Shot& shot, const std::string& name);
// The console's screen as a Shot.
headless::Shot screen_shot(const std::string& name = "screen");

}  // namespace probe
