// Flood fill, circles, ellipses and arcs, on the screen of the current mode.
#pragma once

#include <optional>

#include "console/graphics.hpp"

namespace console {

// Gives `fill` to the 4-connected region around `seed` bounded by pixels of
// `border` and the screen edges.
void flood_fill(Point seed, ColorIndex fill, ColorIndex border);

struct CircleOptions {
  std::optional<float> start_angle;  // radians; negative adds a radius line
  std::optional<float> end_angle;
  std::optional<float> aspect;
};
void draw_circle(Point centre, float radius, ColorIndex color, CircleOptions options = {});
void draw_circle(PointF centre, float radius, ColorIndex color, CircleOptions options = {});

namespace raster {
// Returns the number of pixels read or painted.
long flood_fill(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border);
}  // namespace raster

}  // namespace console
