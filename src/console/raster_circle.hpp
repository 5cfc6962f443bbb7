// Circles, ellipses and arcs: the midpoint outline, one axis scaled.
#pragma once

#include <cstdint>

#include "console/raster_canvas.hpp"

namespace console::raster {

// The shape of an outline: `radius` along one axis, the other axis scaled
// by `aspect` in 1/256 (256 draws a round circle).
struct Ellipse {
  int radius = 0;
  int aspect = 256;
  bool vertical_radius = false;  // radius is the vertical one, the horizontal is scaled
};
// A part of the outline, by outline positions (see angle_position); when
// start > end the arc runs through position 0. A line from the centre to
// the outline point at an end is added when asked for.
struct Arc {
  int start = 0;
  int end = 0;
  bool start_line = false;
  bool end_line = false;
};
// An offset v scaled by aspect a: v*a/256 to the nearest, halves up.
inline int scale_offset(int v, int aspect) {
  return static_cast<int>((static_cast<long long>(v) * aspect + 128) >> 8);
}
// n: the number of outline positions in one eighth of the outline.
int eighth_length(int radius);
// The outline position of an angle (radians, its magnitude is used).
int angle_position(float angle, int radius);
// The largest outline position (the end of a whole outline).
inline int last_position(int radius) { return 8 * eighth_length(radius); }
// Draws the outline (all of it, or the arc) around `centre`; radius 0 sets
// the centre alone. Returns the number of pixels set.
int circle(Canvas c, Point centre, Ellipse shape, std::uint8_t color, const Arc* arc = nullptr);

}  // namespace console::raster
