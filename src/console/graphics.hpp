// Pixels, lines and boxes on the screen. The drawing itself is the
// rasterisers' (raster_canvas.hpp, raster_line.hpp); these operations check
// their arguments and charge the pace. All drawing is clipped to the screen
// of the current mode; a colour above the mode's highest index, or drawing
// before the first set_screen_mode, stops with "Illegal function call".
#pragma once

#include "console/raster_canvas.hpp"
#include "console/raster_line.hpp"
#include "console/screen.hpp"

namespace console {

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

}  // namespace console
