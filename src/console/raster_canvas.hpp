// The canvas the rasterisers draw on, and the few writes they all go
// through. Pure drawing: no argument checks, no pace; the console
// operations (graphics.hpp, shapes.hpp) add those.
//
// Every pixel that a line, box or outline writes goes through put_pixel or
// put_span, so all of them share the one clipping rule: a pixel off the
// canvas is skipped. The flood fill paints each run it finds in the same
// pass that reads it (a separate put_span per run makes a fill of the whole
// screen half as fast again); its runs lie on the canvas by construction,
// which builds without NDEBUG check as they go.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace console {

// A view of pixel memory: the drawing primitives work on this, the console
// operations on the screen's own canvas.
struct Canvas {
  std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
};

struct Point {
  int x = 0;
  int y = 0;
};

namespace raster {

inline bool on_canvas(Canvas c, int x, int y) {
  return static_cast<unsigned>(x) < static_cast<unsigned>(c.width) &&
         static_cast<unsigned>(y) < static_cast<unsigned>(c.height);
}
// The first pixel of row y, which must lie on the canvas.
inline std::uint8_t* row_of(Canvas c, int y) {
  assert(static_cast<unsigned>(y) < static_cast<unsigned>(c.height) && "row off the canvas");
  return c.pixels + static_cast<std::ptrdiff_t>(y) * c.width;
}
// Sets one pixel; returns 1 if it was on the canvas, else 0.
inline int put_pixel(Canvas c, int x, int y, std::uint8_t color) {
  if (!on_canvas(c, x, y)) return 0;
  row_of(c, y)[x] = color;
  return 1;
}
// Sets the pixels x0..x1 of row y (x0 <= x1), clipped; returns how many.
inline int put_span(Canvas c, int x0, int x1, int y, std::uint8_t color) {
  if (static_cast<unsigned>(y) >= static_cast<unsigned>(c.height)) return 0;
  if (x0 < 0) x0 = 0;
  if (x1 >= c.width) x1 = c.width - 1;
  if (x0 > x1) return 0;
  std::memset(row_of(c, y) + x0, color, static_cast<std::size_t>(x1 - x0 + 1));
  return x1 - x0 + 1;
}
// The colour index at (x, y), or -1 off the canvas.
inline int get_pixel(Canvas c, int x, int y) { return on_canvas(c, x, y) ? row_of(c, y)[x] : -1; }

// Every pixel of the rectangle with corners a and b, clipped; returns how
// many were set.
int fill_box(Canvas c, Point a, Point b, std::uint8_t color);

}  // namespace raster
}  // namespace console
