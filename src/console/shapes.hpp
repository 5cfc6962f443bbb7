// Flood fill, circles, ellipses and arcs, on the screen of the current mode.
// The drawing is the rasterisers' (raster_fill.hpp, raster_circle.hpp);
// these operations check their arguments and charge the pace.
#pragma once

#include <optional>

#include "console/graphics.hpp"
#include "console/raster_circle.hpp"
#include "console/raster_fill.hpp"

namespace console {

// Gives `fill` to the 4-connected region around `seed` bounded by pixels of
// `border` and the screen edges.
void flood_fill(Point seed, ColorIndex fill, ColorIndex border);

struct CircleOptions {
  std::optional<float> start_angle{};  // radians; negative adds a radius line
  std::optional<float> end_angle{};
  std::optional<float> aspect{};  // above 1: the radius is the vertical one
};
void draw_circle(Point centre, float radius, ColorIndex color, CircleOptions options = {});
void draw_circle(PointF centre, float radius, ColorIndex color, CircleOptions options = {});

}  // namespace console
