/*
 * Checks the arguments of fills and circles, passes the drawing to the rasterisers, then marks the
 * screen changed and charges time by the pixel count they return. The checks come first, so a
 * rejected call leaves the screen untouched.
 */
#include "console/shapes.hpp"

#include <cmath>
#include <cstdint>

#include "console/errors.hpp"
#include "console/pace.hpp"

namespace console {

void flood_fill(Point seed, ColorIndex fill, ColorIndex border) {
  check_drawing_color(fill);
  check_drawing_color(border);
  const long pixels = raster::flood_fill(screen_canvas(), seed, static_cast<std::uint8_t>(fill),
                                         static_cast<std::uint8_t>(border));
  screen_changed();
  charge(cost::statement_ns + cost::area_pixel_ns * pixels);
}

namespace {

constexpr float largest_angle = 6.2831855f;  // 2 pi in single precision

// In 256ths: vertical radius over horizontal, about 0.83 and 0.73.
int default_aspect() { return screen_mode() == ScreenMode::cga_320x200 ? 213 : 187; }

}  // namespace

void draw_circle(Point centre, float radius, ColorIndex color, CircleOptions options) {
  check_drawing_color(color);
  if (radius < 0) illegal_function_call();
  const float rounded = std::nearbyint(radius);
  // Halves round to even, so 32767.5 becomes 32768 and overflows. The negated test also catches
  // NaN, which passes the check above, before the cast to int.
  if (!(rounded <= 32767.0f)) overflow();
  const int r = static_cast<int>(rounded);
  for (const auto& angle : {options.start_angle, options.end_angle})
    if (angle && !(std::fabs(*angle) <= largest_angle)) illegal_function_call();

  raster::Ellipse shape{r, default_aspect(), false};
  if (options.aspect) {
    float aspect = *options.aspect;
    if (!(aspect >= 0)) illegal_function_call();  // negative or not a number
    // Inverting keeps the factor at 256 or less: aspect 2 becomes 128, scaling the horizontal
    // radius instead.
    if (aspect > 1) {
      aspect = 1.0f / aspect;
      shape.vertical_radius = true;
    }
    shape.aspect = static_cast<int>(std::nearbyint(aspect * 256.0f));
  }

  const Canvas canvas = screen_canvas();
  const auto color_byte = static_cast<std::uint8_t>(color);
  int pixels = 0;
  if (options.start_angle || options.end_angle) {
    raster::Arc arc;
    // A missing end defaults to that end of the outline. The sign only asks for a radius line, so
    // angle 0 cannot have one: -0.0 < 0 is false.
    arc.start = options.start_angle ? raster::angle_position(*options.start_angle, r) : 0;
    arc.end = options.end_angle ? raster::angle_position(*options.end_angle, r) : raster::last_position(r);
    arc.start_line = options.start_angle && *options.start_angle < 0;
    arc.end_line = options.end_angle && *options.end_angle < 0;
    pixels = raster::circle(canvas, centre, shape, color_byte, &arc);
  } else {
    pixels = raster::circle(canvas, centre, shape, color_byte);
  }
  screen_changed();
  charge(cost::statement_ns + cost::stroke_pixel_ns * pixels);
}

void draw_circle(PointF centre, float radius, ColorIndex color, CircleOptions options) {
  draw_circle(round_point(centre), radius, color, options);
}

}  // namespace console
