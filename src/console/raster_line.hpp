// Straight lines and box outlines, clipped to the canvas.
#pragma once

#include <cstdint>

#include "console/raster_canvas.hpp"

namespace console::raster {

// Clips the line a-b to the canvas by moving its end points onto the edges
// (left, right, top, bottom, repeated). False when nothing of it is left.
bool clip_line(Canvas c, Point& a, Point& b);
// Returns the number of pixels of the clipped line.
int line(Canvas c, Point a, Point b, std::uint8_t color);
// The four edges of the rectangle with corners a and b, each a line.
int box(Canvas c, Point a, Point b, std::uint8_t color);

}  // namespace console::raster
