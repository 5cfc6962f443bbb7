// Screen modes, colours, the text cursor and text output.
//
// The screen is a framebuffer of colour indices, one byte a pixel. Indices
// become RGB only when a frame is shown, so a change of the colour that index
// 0 shows recolours the whole screen at once without redrawing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/number_text.hpp"
#include "console/raster_canvas.hpp"

namespace console {

using ColorIndex = int;

enum class ScreenMode {
  text,        // the machine's text screen before the first set_screen_mode
  ega_640x350, // 16 colours, 80 x 25 cells of 8 x 14 pixels
  cga_320x200, // 4 colours, 40 x 25 cells of 8 x 8 pixels
};

enum class Ending { new_line, none, next_zone };

// --- modes and colours ---------------------------------------------------
void set_screen_mode(ScreenMode mode);
void set_colors(std::optional<int> first, std::optional<int> second = std::nullopt);
void clear_screen();

// --- text ------------------------------------------------------------------
void locate(std::optional<int> row, std::optional<int> column = std::nullopt,
            std::optional<int> cursor_visible = std::nullopt);
void print_text(std::string_view text, Ending ending = Ending::new_line);
void print_number(float value, Ending ending = Ending::new_line);
// A new line as print_text performs it: column 1, next row, or scroll rows
// 1 to 24 when on row 24 or 25.
void new_line();
// Moves the cursor without the checks of locate (column may be width + 1).
void set_cursor(int row, int column);
// Draws one character at the cursor (no wrap handling) and advances it.
void draw_char_at_cursor(std::uint8_t code);
// Paints the cell (row, column) with the glyph of `code` in `color`, the rest
// of the cell index 0; with xor_block the block's pixels are instead combined
// with the cell by exclusive-or (the input_line cursor).
void paint_cell(int row, int column, std::uint8_t code, ColorIndex color);
void xor_cell_block(int row, int column, ColorIndex color, bool lower_half_only);

// --- text builders ---------------------------------------------------------
std::string repeat_char(int n, std::string_view text);
std::string spaces(int n);
std::string char_from_code(int code);
std::string right_chars(std::string_view text, int n);

// --- state the other console parts read -------------------------------------
ScreenMode screen_mode();
Canvas screen_canvas();          // stops with "Illegal function call" in text mode
int screen_columns();            // 80 or 40
int cell_height();               // 14 or 8
int highest_color();             // 15 or 3
ColorIndex text_color();         // foreground, or 3 in the 320x200 mode
int cursor_row();
int cursor_column();
bool cursor_visible();
// The 0xRRGGBB colour that index `index` shows now.
std::uint32_t shown_color(ColorIndex index);
// Checks a colour argument of a drawing operation: stops with "Illegal
// function call" for a colour above the mode's highest index, and for any
// drawing before the first set_screen_mode.
void check_drawing_color(int color);

// Presents the screen now if anything changed since it was last shown.
void show_screen();
// Marks the screen as changed (the drawing operations call it).
void screen_changed();

// Puts the whole console back as at program start (text screen, empty
// keyboard buffer, initial music settings). For tests and the script driver.
void reset_console();
void reset_screen();

}  // namespace console
