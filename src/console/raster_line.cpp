#include "console/raster_line.hpp"

#include <cstdlib>
#include <utility>

namespace console::raster {

namespace {

using i64 = long long;

enum : unsigned { beyond_left = 1, beyond_right = 2, beyond_top = 4, beyond_bottom = 8 };

unsigned outcode(i64 x, i64 y, int w, int h) {
  unsigned code = 0;
  if (x < 0) code |= beyond_left;
  if (x > w - 1) code |= beyond_right;
  if (y < 0) code |= beyond_top;
  if (y > h - 1) code |= beyond_bottom;
  return code;
}

i64 floor_half(i64 u) { return u >= 0 ? u / 2 : -((-u + 1) / 2); }

// The other coordinate of the point where the line (a1, b1)-(a2, b2) meets
// the edge a = e, keeping the line's slope in whole numbers: b1 + q*k + t.
// a2 != a1 (an edge is only crossed by a line that runs across it).
i64 cross_edge(i64 a1, i64 b1, i64 a2, i64 b2, i64 e) {
  const i64 da = a2 - a1;
  const i64 db = b2 - b1;
  const i64 k = e - a1;
  const i64 q = db / da;
  const i64 r = db % da;
  const i64 u = static_cast<i64>((static_cast<__int128>(2) * r * k) / da);
  const i64 t = u >= 0 ? (u + 1) / 2 : floor_half(u);
  return b1 + q * k + t;
}

}  // namespace

bool clip_line(Canvas c, Point& a, Point& b) {
  const int w = c.width;
  const int h = c.height;
  i64 x1 = a.x, y1 = a.y, x2 = b.x, y2 = b.y;
  // Each move puts one end point on an edge; a line that misses the canvas
  // ends beyond one edge at both ends within a few moves. The bound only
  // guards against a rounding cycle.
  for (int moves = 0; moves < 16; ++moves) {
    const unsigned c1 = outcode(x1, y1, w, h);
    const unsigned c2 = outcode(x2, y2, w, h);
    if ((c1 | c2) == 0) {
      a = {static_cast<int>(x1), static_cast<int>(y1)};
      b = {static_cast<int>(x2), static_cast<int>(y2)};
      return true;
    }
    if (c1 & c2) return false;
    const bool first = c1 != 0;
    const unsigned code = first ? c1 : c2;
    i64 nx, ny;
    if (code & (beyond_left | beyond_right)) {
      nx = (code & beyond_left) ? 0 : w - 1;
      ny = cross_edge(x1, y1, x2, y2, nx);
    } else {
      ny = (code & beyond_top) ? 0 : h - 1;
      nx = cross_edge(y1, x1, y2, x2, ny);
    }
    if (first) {
      x1 = nx;
      y1 = ny;
    } else {
      x2 = nx;
      y2 = ny;
    }
  }
  return false;
}

int line(Canvas c, Point a, Point b, std::uint8_t color) {
  if (!clip_line(c, a, b)) return 0;
  if (b.x < a.x) std::swap(a, b);
  const int dx = b.x - a.x;
  const int dy = std::abs(b.y - a.y);
  const int sy = b.y >= a.y ? 1 : -1;
  int x = a.x;
  int y = a.y;
  if (dx == 0) {
    for (int i = 0; i <= dy; ++i, y += sy) put_pixel(c, x, y, color);
    return dy + 1;
  }
  if (dy == 0) return put_span(c, a.x, b.x, y, color);
  if (dy < dx) {
    int e = 4 * dy - dx;
    const int step_x = 4 * dy;
    const int step_xy = 4 * (dy - dx);
    for (int i = 0; i <= dx; ++i, ++x) {
      put_pixel(c, x, y, color);
      if (e < 0) {
        e += step_x;
      } else {
        e += step_xy;
        y += sy;
      }
    }
    return dx + 1;
  }
  int e = 4 * dx - dy;
  const int step_y = 4 * dx;
  const int step_xy = 4 * (dx - dy);
  for (int i = 0; i <= dy; ++i, y += sy) {
    put_pixel(c, x, y, color);
    if (e < 0) {
      e += step_y;
    } else {
      e += step_xy;
      ++x;
    }
  }
  return dy + 1;
}

int box(Canvas c, Point a, Point b, std::uint8_t color) {
  return line(c, {a.x, b.y}, {b.x, b.y}, color) + line(c, {a.x, a.y}, {b.x, a.y}, color) +
         line(c, {b.x, a.y}, {b.x, b.y}, color) + line(c, {a.x, a.y}, {a.x, b.y}, color);
}

}  // namespace console::raster
