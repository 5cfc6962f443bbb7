// Pixels, lines and boxes. All drawing is clipped to the screen of the
// current mode; a colour above the mode's highest index, or drawing before
// the first set_screen_mode, stops with "Illegal function call".
#pragma once

#include <cstdint>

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
namespace raster {
void put_pixel(Canvas c, int x, int y, std::uint8_t color);          // clipped
void put_span(Canvas c, int x0, int x1, int y, std::uint8_t color);  // clipped, x0 <= x1
int line(Canvas c, Point a, Point b, std::uint8_t color);
int fill_box(Canvas c, Point a, Point b, std::uint8_t color);
}  // namespace raster

}  // namespace console
