/*
 * Keeps the one graphics screen of the console: a buffer with a colour index per byte, the colour
 * settings and a text cursor counted from 1. Operations check their arguments, change that shared
 * state and mark it dirty; many also charge time to the pace. show_screen later turns the indices
 * into RGB and hands them to the platform, but only when something changed. A graphics mode has to
 * be set first, because text mode has no pixels and most operations refuse it.
 */
#include "console/screen.hpp"

#include <array>
#include <cassert>
#include <cmath>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "console/errors.hpp"
#include "console/font.hpp"
#include "console/keyboard.hpp"
#include "console/music.hpp"
#include "console/pace.hpp"
#include "console/platform.hpp"

namespace console {
namespace {

// The buffer is sized for the larger mode; the smaller one uses its first 64000 bytes, with rows
// packed at the current width rather than at this one.
constexpr int max_width = 640;
constexpr int max_height = 350;

// The 0xRRGGBB colour of a 6-bit rgbRGB display colour: bits 0-2 are blue,
// green and red at two thirds, bits 3-5 the same at one third.
constexpr std::uint32_t display_color_rgb(int c) {
  // For example 20 has bits 2 and 4 set: red gets 0xAA, green 0x55 and blue 0, which makes
  // 0xAA5500.
  const auto level = [c](int high_bit, int low_bit) {
    return static_cast<std::uint32_t>(((c >> high_bit) & 1) * 0xAA + ((c >> low_bit) & 1) * 0x55);
  };
  return (level(2, 5) << 16) | (level(1, 4) << 8) | level(0, 3);
}

// The display colours of the standard 16-colour set, in the 64-colour form.
constexpr std::array<int, 16> default_ega_palette = {0,  1,  2,  3,  4,  5,  20, 7,
                                                     56, 57, 58, 59, 60, 61, 62, 63};

struct Screen {
  ScreenMode mode = ScreenMode::text;
  int width = 0;
  int height = 0;
  int columns = 80;
  int cell_h = 14;
  // Pixel (x, y) is at y * width + x. The flood fill's 32-byte blocks must lie inside the canvas;
  // with this alignment, and 224000 or 64000 bytes in use (both multiples of 32), even the first
  // and last block do.
  alignas(64) std::array<std::uint8_t, max_width * max_height> pixels{};
  std::array<int, 16> ega_palette = default_ega_palette;  // display colour of each index
  int cga_background = 0;   // 16-colour-set colour that index 0 shows
  int cga_palette = 1;      // which three colours indices 1..3 show
  int foreground = 15;
  int row = 1;
  int column = 1;
  bool cursor_on = false;
  // Starts true so that a fresh screen is presented once a graphics mode is set.
  bool dirty = true;
};

Screen screen;

// The code after each check counts on illegal_function_call not returning.
void require_graphics() {
  if (screen.mode == ScreenMode::text) illegal_function_call();
}

// Whether the text cell (row, column), both from 1, lies on the screen of a
// graphics mode: the cell writers write it unchecked.
[[maybe_unused]] bool cell_on_screen(int row, int column) {
  // With 14-pixel cells row 25 ends at 350 and still fits, while row 26 would need 364.
  return screen.mode != ScreenMode::text && row >= 1 && column >= 1 && row * screen.cell_h <= screen.height &&
         column * 8 <= screen.width;
}

// Moves text rows 2 to 24 up by one and blanks row 24. Row 25 is outside the window and keeps its
// contents.
void scroll_text_window() {
  const std::size_t row_bytes = static_cast<std::size_t>(screen.width) * screen.cell_h;
  std::uint8_t* p = screen.pixels.data();
  // Source and destination overlap, so this has to be memmove.
  std::memmove(p, p + row_bytes, row_bytes * 23);
  std::memset(p + row_bytes * 23, 0, row_bytes);
  screen_changed();
  charge(cost::print_call_ns);
}

}  // namespace

// --- modes and colours -------------------------------------------------------

void set_screen_mode(ScreenMode mode) {
  // Setting the current mode again keeps the picture, the colours and the cursor, and costs no
  // time.
  if (mode == screen.mode) return;
  screen.mode = mode;
  switch (mode) {
    case ScreenMode::ega_640x350:
      screen.width = 640;
      screen.height = 350;
      screen.columns = 80;
      screen.cell_h = 14;
      screen.foreground = 15;
      break;
    case ScreenMode::cga_320x200:
      screen.width = 320;
      screen.height = 200;
      screen.columns = 40;
      screen.cell_h = 8;
      screen.foreground = 3;
      break;
    case ScreenMode::text:
      // Back to the machine's text screen: no pixels to draw on.
      screen.width = 0;
      screen.height = 0;
      screen.columns = 80;
      screen.cell_h = 14;
      screen.foreground = 15;
      break;
  }
  screen.pixels.fill(0);
  screen.ega_palette = default_ega_palette;
  screen.cga_background = 0;
  screen.cga_palette = 1;
  screen.row = 1;
  screen.column = 1;
  screen_changed();
  charge(cost::statement_ns);
}

// The arguments depend on the mode: foreground and the display colour of index 0 in the 640x350
// mode, background and palette number in the 320x200 one. Both are checked before either is
// stored, so a refused call leaves no half-made change. Pixels already drawn keep their index and
// take on the new colours when next shown.
void set_colors(std::optional<int> first, std::optional<int> second) {
  require_graphics();
  if (screen.mode == ScreenMode::ega_640x350) {
    if (first && (*first < 0 || *first > 15)) illegal_function_call();
    if (second && (*second < 0 || *second > 63)) illegal_function_call();
    if (first) screen.foreground = *first;
    if (second) screen.ega_palette[0] = *second;
  } else {
    if (first && (*first < 0 || *first > 15)) illegal_function_call();
    if (second && (*second < 0 || *second > 1)) illegal_function_call();
    if (first) screen.cga_background = *first;
    if (second) screen.cga_palette = *second;
  }
  screen_changed();
}

void clear_screen() {
  require_graphics();
  std::memset(screen.pixels.data(), 0, static_cast<std::size_t>(screen.width) * screen.height);
  screen.row = 1;
  screen.column = 1;
  screen_changed();
  charge(cost::statement_ns);
}

// --- text -------------------------------------------------------------------

void locate(std::optional<int> row, std::optional<int> column, std::optional<int> visible) {
  // An omitted argument keeps its present value. No pixel changes here, so the screen is not
  // marked dirty.
  require_graphics();
  if (row && (*row < 1 || *row > 25)) illegal_function_call();
  if (column && (*column < 1 || *column > screen.columns)) illegal_function_call();
  if (visible && (*visible < 0 || *visible > 1)) illegal_function_call();
  if (row) screen.row = *row;
  if (column) screen.column = *column;
  if (visible) screen.cursor_on = *visible == 1;
}

void paint_cell(int row, int column, std::uint8_t code, ColorIndex color) {
  assert(cell_on_screen(row, column) && "cell off the screen");
  const int h = screen.cell_h;
  const std::uint8_t* g = glyph(code, h);
  std::uint8_t* p = screen.pixels.data() + static_cast<std::size_t>((row - 1) * h) * screen.width +
                    (column - 1) * 8;
  const auto fg = static_cast<std::uint8_t>(color);
  for (int y = 0; y < h; ++y, p += screen.width) {
    const std::uint8_t bits = g[y];
    // The highest bit is the leftmost pixel. Clear bits write index 0, so whatever the cell held
    // before is replaced entirely.
    for (int x = 0; x < 8; ++x) p[x] = (bits & (0x80 >> x)) ? fg : 0;
  }
  screen_changed();
}

// A second call with the same arguments restores the cell, since XOR undoes itself: colour 15
// turns pixel 0 into 15 and then back into 0.
void xor_cell_block(int row, int column, ColorIndex color, bool lower_half_only) {
  assert(cell_on_screen(row, column) && "cell off the screen");
  const int h = screen.cell_h;
  const int first = lower_half_only ? h / 2 : 0;
  std::uint8_t* p = screen.pixels.data() +
                    static_cast<std::size_t>((row - 1) * h + first) * screen.width + (column - 1) * 8;
  for (int y = first; y < h; ++y, p += screen.width)
    for (int x = 0; x < 8; ++x) p[x] = static_cast<std::uint8_t>(p[x] ^ color);
  screen_changed();
}

void new_line() {
  require_graphics();
  screen.column = 1;
  // Row 25 can be reached only by placing the cursor there; a new line from it also scrolls and
  // goes on in row 24.
  if (screen.row >= 24) {
    scroll_text_window();
    screen.row = 24;
  } else {
    ++screen.row;
  }
}

// Unlike locate this checks nothing, so the caller must pass a cell that exists before anything is
// drawn there.
void set_cursor(int row, int column) {
  screen.row = row;
  screen.column = column;
}

// After the last cell of a row the cursor rests at columns + 1, which is no cell: new_line must
// come before the next character.
void draw_char_at_cursor(std::uint8_t code) {
  paint_cell(screen.row, screen.column, code, text_color());
  ++screen.column;
}

void print_text(std::string_view text, Ending ending) {
  require_graphics();
  const int w = screen.columns;
  const int length = static_cast<int>(text.size());
  // Text that does not fit in the rest of the row starts on a new one, unless it is at column 1
  // already. At column 75 of 80 six cells are left, so seven characters move down. Text longer
  // than a whole row is wrapped by the loop below.
  if (screen.column != 1 && w - (screen.column - 1) < length) new_line();
  for (const char ch : text) {
    // Wrapping waits for the next character, so text that exactly fills a row does not add an
    // empty line when an ending new_line follows.
    if (screen.column == w + 1) new_line();
    draw_char_at_cursor(static_cast<std::uint8_t>(ch));
  }
  charge(cost::print_call_ns + cost::character_ns * length);
  switch (ending) {
    case Ending::new_line:
      new_line();
      break;
    case Ending::none:
      break;
    case Ending::next_zone: {
      // Zones are 14 columns wide: from column 5 this gives 10 spaces and the cursor lands on 15.
      const int s = 14 - ((screen.column - 1) % 14);
      // The next zone must fit in full. With 80 columns, column 56 pads one space to 57, but from
      // column 57 only 24 cells are left where 28 are needed, so a new line starts.
      if (w - (screen.column - 1) < s + 14) {
        new_line();
      } else {
        for (int i = 0; i < s; ++i) {
          if (screen.column == w + 1) new_line();
          draw_char_at_cursor(' ');
        }
        charge(cost::character_ns * s);
      }
      break;
    }
  }
}

void print_number(float value, Ending ending) {
  // The trailing space counts as part of the text when print_text decides whether it fits.
  print_text(number_text(value) + " ", ending);
}

// --- text builders ------------------------------------------------------------

std::string repeat_char(int n, std::string_view text) {
  // Only the first character of text is repeated, hence the refusal of an empty one; n = 0 gives
  // an empty string.
  if (n < 0 || text.empty()) illegal_function_call();
  return std::string(static_cast<std::size_t>(n), text[0]);
}

std::string spaces(int n) {
  if (n < 0) illegal_function_call();
  return std::string(static_cast<std::size_t>(n), ' ');
}

std::string char_from_code(int code) {
  if (code < 0 || code > 255) illegal_function_call();
  return std::string(1, static_cast<char>(code));
}

std::string right_chars(std::string_view text, int n) {
  if (n < 0) illegal_function_call();
  // The sign is checked first because a negative n would become a huge size here and select the
  // whole text. An n beyond the length gives all of it.
  const std::size_t k = std::min(text.size(), static_cast<std::size_t>(n));
  return std::string(text.substr(text.size() - k));
}

// --- state --------------------------------------------------------------------

ScreenMode screen_mode() { return screen.mode; }

// The canvas points straight into the screen's buffer. Drawing through it does not set the dirty
// flag, so screen_changed must be called afterwards, and a mode change makes its width and height
// stale.
Canvas screen_canvas() {
  require_graphics();
  return {screen.pixels.data(), screen.width, screen.height};
}

int screen_columns() { return screen.columns; }
int cell_height() { return screen.cell_h; }
int highest_color() { return screen.mode == ScreenMode::cga_320x200 ? 3 : 15; }
ColorIndex text_color() { return screen.mode == ScreenMode::cga_320x200 ? 3 : screen.foreground; }
int cursor_row() { return screen.row; }
int cursor_column() { return screen.column; }
bool cursor_visible() { return screen.cursor_on; }

std::uint32_t shown_color(ColorIndex index) {
  if (screen.mode == ScreenMode::cga_320x200) {
    // The background is a number in the 16-colour set, so it goes through the default table first:
    // 6 becomes display colour 20.
    if (index == 0) return display_color_rgb(default_ega_palette[screen.cga_background & 15]);
    // Palette 0: green, red, brown; palette 1: cyan, magenta, white (bright).
    static constexpr std::array<std::uint32_t, 4> palette0 = {0, 0x55FF55, 0xFF5555, 0xFFFF55};
    static constexpr std::array<std::uint32_t, 4> palette1 = {0, 0x55FFFF, 0xFF55FF, 0xFFFFFF};
    return (screen.cga_palette ? palette1 : palette0)[index & 3];
  }
  return display_color_rgb(screen.ega_palette[index & 15]);
}

void check_drawing_color(int color) {
  require_graphics();
  if (color < 0 || color > highest_color()) illegal_function_call();
}

void screen_changed() { screen.dirty = true; }

void show_screen() {
  // In text mode the flag stays set, and the platform is not handed an empty picture.
  if (!screen.dirty || screen.mode == ScreenMode::text) return;
  std::array<std::uint32_t, 16> palette{};
  for (int i = 0; i < 16; ++i) palette[i] = shown_color(i);
  platform::present(screen.pixels.data(), screen.width, screen.height, palette.data());
  screen.dirty = false;
}

// Also turns the cursor off, which a mode change leaves alone, and charges no time.
void reset_screen() { screen = Screen{}; }

void reset_console() {
  reset_screen();
  reset_keyboard();
  reset_music();
  reset_pace();
}

}  // namespace console
