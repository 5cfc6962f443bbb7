// Pixels, lines and boxes. All drawing is clipped to the screen of the
// current mode; a colour above the mode's highest index, or drawing before
// the first set_screen_mode, stops with "Illegal function call".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "console/screen.hpp"

namespace console {

struct Point {
  int x = 0;
  int y = 0;
};
// A point given in single precision; each coordinate is rounded to the
// nearest integer, halves to even.
struct PointF {
  float x = 0;
  float y = 0;
};

Point round_point(PointF p);

void set_pixel(Point p, ColorIndex color);
void set_pixel(PointF p, ColorIndex color);
// The colour index at (x, y), or -1 off the screen.
int get_pixel(int x, int y);
void draw_line(Point a, Point b, ColorIndex color);
void draw_box(Point a, Point b, ColorIndex color);
void fill_box(Point a, Point b, ColorIndex color);

// The rasterisers behind the operations, on any canvas: no argument checks,
// no pace. They return the number of pixels they touched.
//
// Every pixel that a line, box or outline writes goes through put_pixel or
// put_span, so all of them share the one clipping rule: a pixel off the
// canvas is skipped. The flood fill paints each run it finds in the same
// pass that reads it (a separate put_span per run makes a fill of the whole
// screen half as fast again); its runs lie on the canvas by construction.
namespace raster {
inline bool on_canvas(Canvas c, int x, int y) {
  return static_cast<unsigned>(x) < static_cast<unsigned>(c.width) &&
         static_cast<unsigned>(y) < static_cast<unsigned>(c.height);
}
inline std::uint8_t* row_of(Canvas c, int y) { return c.pixels + static_cast<std::ptrdiff_t>(y) * c.width; }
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

// Clips the line a-b to the canvas by moving its end points onto the edges
// (left, right, top, bottom, repeated). False when nothing of it is left.
bool clip_line(Canvas c, Point& a, Point& b);
int line(Canvas c, Point a, Point b, std::uint8_t color);
// The four edges of the rectangle with corners a and b, each a line.
int box(Canvas c, Point a, Point b, std::uint8_t color);
int fill_box(Canvas c, Point a, Point b, std::uint8_t color);
}  // namespace raster

}  // namespace console
