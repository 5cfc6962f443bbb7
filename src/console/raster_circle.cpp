#include "console/raster_circle.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <utility>

#include "console/raster_line.hpp"

namespace console::raster {

int eighth_length(int radius) {
  return static_cast<int>(std::nearbyint(static_cast<float>(radius) * 0.7071068f));
}

int angle_position(float angle, int radius) {
  constexpr float pi = 3.14159265358979f;
  const float g = std::fabs(angle);
  const int n = eighth_length(radius);
  const int k = std::clamp(static_cast<int>(4.0f * g / pi), 0, 8);
  const float base = static_cast<float>(2 * n * ((k + 1) / 2));
  const float r = static_cast<float>(radius);
  float position = 0;
  switch (k % 4) {
    case 0: position = base + r * std::fabs(std::sin(g)); break;
    case 1: position = base - r * std::fabs(std::cos(g)); break;
    case 2: position = base + r * std::fabs(std::cos(g)); break;
    default: position = base - r * std::fabs(std::sin(g)); break;
  }
  return static_cast<int>(std::nearbyint(position));
}

namespace {

// The outline is walked one step at a time: step x of the midpoint walk
// gives the point (x, y), y coming down from the radius until it meets x at
// the diagonal, and its mirror images give the other seven eighths. The
// coordinate along the scaled axis is scaled, so a step has two offsets:
// `wide` for the eighths on either side of the horizontal axis, `narrow` for
// those on either side of the vertical one.
struct Offset {
  int dx;
  int dy;
};

struct Step {
  int x;  // the step counter: 0 at the end of an axis, up to the diagonal
  Offset wide;
  Offset narrow;
};

// The eight outline points of one step, octant by octant counter-clockwise
// from the rightmost point (octant o lies in quarter o / 2; even octants are
// a quarter's first eighth, odd ones its second). y grows down the screen.
struct Octant {
  bool narrow;
  int sign_x;
  int sign_y;
};
constexpr std::array<Octant, 8> octants = {{
    {false, +1, -1}, {true, +1, -1}, {true, -1, -1}, {false, -1, -1},
    {false, -1, +1}, {true, -1, +1}, {true, +1, +1}, {false, +1, +1},
}};

inline Point octant_point(Point centre, const Step& s, int octant) {
  const Octant& o = octants[octant];
  const Offset d = o.narrow ? s.narrow : s.wide;
  return {centre.x + o.sign_x * d.dx, centre.y + o.sign_y * d.dy};
}

// Calls visit(octant, point) for the eight octants in order, each octant
// index a constant the table lookups fold away on.
template <class Visit, std::size_t... octant>
inline void for_each_octant(Point centre, const Step& s, Visit&& visit, std::index_sequence<octant...>) {
  (visit(static_cast<int>(octant), octant_point(centre, s, static_cast<int>(octant))), ...);
}
template <class Visit>
inline void for_each_octant(Point centre, const Step& s, Visit&& visit) {
  for_each_octant(centre, s, visit, std::make_index_sequence<octants.size()>{});
}

// Calls visit(step) for each step of the midpoint walk of `shape`; the
// choice of the scaled axis is made once, outside the walk.
template <bool vertical_radius, class Visit>
inline void walk_steps(int radius, int aspect, Visit& visit) {
  int x = 0;
  int y = radius;
  int e = 1 - radius;
  for (;;) {
    const int sx = scale_offset(x, aspect);
    const int sy = scale_offset(y, aspect);
    visit(vertical_radius ? Step{x, {sy, x}, {sx, y}} : Step{x, {y, sx}, {x, sy}});
    if (x >= y) break;
    if (e >= 0) {
      e += 2 * (x - y) + 5;
      --y;
    } else {
      e += 2 * x + 3;
    }
    ++x;
  }
}

template <class Visit>
inline void walk_outline(Ellipse shape, Visit&& visit) {
  if (shape.vertical_radius) {
    walk_steps<true>(shape.radius, shape.aspect, visit);
  } else {
    walk_steps<false>(shape.radius, shape.aspect, visit);
  }
}

int outline_position(int octant, int x, int n) {
  const int quarter_start = 2 * n * (octant / 2);
  return (octant % 2 == 0) ? quarter_start + x : quarter_start + 2 * n - x;
}

// Where an outline position lies: the octant and the step counter there.
struct Place {
  int octant;
  int x;
};

Place place_of(int position, int n) {
  position = std::clamp(position, 0, 8 * n);
  const int quarter = std::min(position / (2 * n), 3);
  const int within = position - 2 * n * quarter;
  if (within <= n) return {2 * quarter, within};
  return {2 * quarter + 1, 2 * n - within};
}

int whole_outline(Canvas c, Point centre, Ellipse shape, std::uint8_t color) {
  int pixels = 0;
  walk_outline(shape, [&](const Step& s) {
    for_each_octant(centre, s, [&](int, Point p) { pixels += put_pixel(c, p.x, p.y, color); });
  });
  return pixels;
}

int arc_outline(Canvas c, Point centre, Ellipse shape, std::uint8_t color, const Arc& arc) {
  const int n = eighth_length(shape.radius);
  const auto in_arc = [&](int position) {
    return arc.start <= arc.end ? (arc.start <= position && position <= arc.end)
                                : (position <= arc.end || position >= arc.start);
  };
  const Place start_place = place_of(arc.start, n);
  const Place end_place = place_of(arc.end, n);
  Point start_point = centre;
  Point end_point = centre;
  bool start_found = false;
  bool end_found = false;

  int pixels = 0;
  walk_outline(shape, [&](const Step& s) {
    for_each_octant(centre, s, [&](int octant, Point p) {
      if (in_arc(outline_position(octant, s.x, n))) pixels += put_pixel(c, p.x, p.y, color);
      // An end whose step lies beyond the last step takes the last one.
      if (!start_found && octant == start_place.octant) start_point = p;
      if (!end_found && octant == end_place.octant) end_point = p;
    });
    start_found = start_found || s.x >= start_place.x;
    end_found = end_found || s.x >= end_place.x;
  });
  if (arc.start_line) pixels += line(c, centre, start_point, color);
  if (arc.end_line) pixels += line(c, centre, end_point, color);
  return pixels;
}

}  // namespace

int circle(Canvas c, Point centre, Ellipse shape, std::uint8_t color, const Arc* arc) {
  if (shape.radius <= 0) return put_pixel(c, centre.x, centre.y, color);
  if (!arc) return whole_outline(c, centre, shape, color);
  return arc_outline(c, centre, shape, color, *arc);
}

}  // namespace console::raster
