/*
 * Turns screen pixels back into text by comparing cells 8 pixels wide with the console's font,
 * taking colour index 0 as background. It works in two directions: read_cell searches the font for
 * the glyph that a cell holds, while shows starts from the expected text and checks each pixel of
 * its glyphs. On a mismatch, shows calls the reading side to report what the row holds. Rows and
 * columns count from 1.
 */
#include "support/screen_probe.hpp"

#include <filesystem>

#include "console/cp866.hpp"
#include "console/font.hpp"
#include "console/screen.hpp"

namespace probe {

// Code -1 has two meanings: with colour 0 the cell mixes colours, with another colour its shape
// matches no glyph. The cell must lie inside the picture and be at most 14 lines high, the size of
// bits.
Cell read_cell(const std::uint8_t* pixels, int width, int cell_height, int row, int column) {
  std::uint8_t bits[14] = {};
  int color = 0;
  // With width 640 and 14-line cells, row 2, column 3 starts at 14 * 640 + 16 = 8976.
  const std::uint8_t* p = pixels + static_cast<std::size_t>((row - 1) * cell_height) * width + (column - 1) * 8;
  for (int y = 0; y < cell_height; ++y, p += width) {
    for (int x = 0; x < 8; ++x) {
      if (p[x] == 0) continue;
      if (color != 0 && p[x] != color) return {-1, 0};
      color = p[x];
      // The leftmost pixel goes to the top bit, as in the font's rows, so whole bytes can be
      // compared below.
      bits[y] = static_cast<std::uint8_t>(bits[y] | (0x80 >> x));
    }
  }
  if (color == 0) return {' ', 0};
  // Printable codes first, so that a blank reads as 32 and not as 0 or 255.
  for (int k = 0; k < 256; ++k) {
    // k = 0 tries 32, k = 223 tries 255 and k = 224 wraps to 0. Where two glyphs look alike, the
    // one tried first is returned.
    const int code = (k + 32) % 256;
    const std::uint8_t* g = console::glyph(static_cast<std::uint8_t>(code), cell_height);
    bool same = true;
    for (int y = 0; y < cell_height && same; ++y) same = g[y] == bits[y];
    if (same) return {code, color};
  }
  return {-1, color};
}

Cell read_cell(const headless::Shot& shot, int row, int column) {
  const int cell_h = shot.height == 350 ? 14 : 8;
  return read_cell(shot.pixels.data(), shot.width, cell_h, row, column);
}

Cell read_screen_cell(int row, int column) {
  const console::Canvas c = console::screen_canvas();
  return read_cell(c.pixels, c.width, console::cell_height(), row, column);
}

namespace {
template <typename Reader>
std::string text_of(Reader read, int row, int column, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) {
    const Cell c = read(row, column + i);
    // An unreadable cell becomes '?', which in the result looks the same as a real question mark.
    out.push_back(c.code < 0 ? '?' : static_cast<char>(c.code));
  }
  return out;
}
}  // namespace

std::string cells_text(const headless::Shot& shot, int row, int column, int count) {
  return text_of([&](int r, int c) { return read_cell(shot, r, c); }, row, column, count);
}

std::string screen_cells_text(int row, int column, int count) {
  return text_of([](int r, int c) { return read_screen_cell(r, c); }, row, column, count);
}

::testing::AssertionResult shows(const headless::Shot& shot, int row, int column, std::string_view text,
                                 int color) {
  const int cell_h = shot.height == 350 ? 14 : 8;
  const int columns = shot.width / 8;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const int col = column + static_cast<int>(i);
    // A 640-pixel shot has 80 columns; column 81 stops here, before its pixels are looked up.
    if (col > columns)
      return ::testing::AssertionFailure() << "text runs past column " << columns;
    const auto code = static_cast<std::uint8_t>(text[i]);
    const std::uint8_t* g = console::glyph(code, cell_h);
    for (int y = 0; y < cell_h; ++y) {
      for (int x = 0; x < 8; ++x) {
        const int px = shot.index((col - 1) * 8 + x, (row - 1) * cell_h + y);
        const bool lit = g[y] & (0x80 >> x);
        // A negative colour accepts any nonzero index for lit pixels. Unlit ones must be 0, so
        // spaces in the text also prove that those cells are blank.
        const bool ok = lit ? (px != 0 && (color < 0 || px == color)) : px == 0;
        if (!ok) {
          return ::testing::AssertionFailure()
                 << "row " << row << ", column " << col << ": expected '" << cp866::to_utf8(text.substr(i, 1))
                 << "' (code " << int(code) << ")" << (color >= 0 ? " in colour " + std::to_string(color) : "")
                 << ", pixel (" << x << "," << y << ") of the cell has index " << px << "; the row reads '"
                 << cp866::to_utf8(cells_text(shot, row, column, static_cast<int>(text.size()))) << "'";
        }
      }
    }
    if (color < 0) {
      // Every lit pixel of one cell has the same colour.
      const Cell c = read_cell(shot, row, col);
      // The pixels have already matched the glyph, so -1 can only come from mixed colours here.
      if (c.code < 0) return ::testing::AssertionFailure() << "row " << row << ", column " << col << " mixes colours";
    }
  }
  return ::testing::AssertionSuccess();
}

::testing::AssertionResult screen_shows(int row, int column, std::string_view text, int color) {
  return shows(screen_shot(), row, column, text, color);
}

headless::Shot screen_shot(const std::string& name) {
  const console::Canvas c = console::screen_canvas();
  headless::Shot s;
  s.name = name;
  s.width = c.width;
  s.height = c.height;
  // The pixels are copied, so later drawing does not change the shot.
  s.pixels.assign(c.pixels, c.pixels + static_cast<std::size_t>(c.width) * c.height);
  for (int i = 0; i < 16; ++i) s.palette[i] = console::shown_color(i);
  return s;
}

std::string save_for_inspection(const headless::Shot& shot, const std::string& name) {
  const std::filesystem::path dir = std::filesystem::path(MODELTEST_BINARY_DIR) / "test-output";
  std::filesystem::create_directories(dir);
  const std::string path = (dir / (name + ".png")).string();
  std::string error;
  headless::write_png(shot, path, error);
  return path;
}

}  // namespace probe
