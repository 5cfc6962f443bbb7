#include "console/graphics.hpp"

#include <cmath>

#include "console/pace.hpp"

namespace console {
namespace {

// A single-precision coordinate as a pixel coordinate: nearest integer,
// halves to even. Values far off any screen (and NaN) are pinned to a point
// that is still off every screen, so they are clipped like any other.
int round_coordinate(float v) {
  constexpr float limit = 1'000'000'000.0f;
  const float r = std::nearbyint(v);
  if (r >= -limit && r <= limit) return static_cast<int>(r);
  return r > 0 ? static_cast<int>(limit) : -static_cast<int>(limit);
}

void stroke_done(int pixels) {
  screen_changed();
  charge(cost::statement_ns + cost::stroke_pixel_ns * pixels);
}

}  // namespace

Point round_point(PointF p) { return {round_coordinate(p.x), round_coordinate(p.y)}; }

void set_pixel(Point p, ColorIndex color) {
  check_drawing_color(color);
  stroke_done(raster::put_pixel(screen_canvas(), p.x, p.y, static_cast<std::uint8_t>(color)));
}

void set_pixel(PointF p, ColorIndex color) { set_pixel(round_point(p), color); }

int get_pixel(int x, int y) {
  const Canvas c = screen_canvas();
  charge(cost::read_pixel_ns);
  return raster::get_pixel(c, x, y);
}

void draw_line(Point a, Point b, ColorIndex color) {
  check_drawing_color(color);
  stroke_done(raster::line(screen_canvas(), a, b, static_cast<std::uint8_t>(color)));
}

void draw_box(Point a, Point b, ColorIndex color) {
  check_drawing_color(color);
  stroke_done(raster::box(screen_canvas(), a, b, static_cast<std::uint8_t>(color)));
}

void fill_box(Point a, Point b, ColorIndex color) {
  check_drawing_color(color);
  const int pixels = raster::fill_box(screen_canvas(), a, b, static_cast<std::uint8_t>(color));
  screen_changed();
  charge(cost::statement_ns + cost::area_pixel_ns * pixels);
}

}  // namespace console
