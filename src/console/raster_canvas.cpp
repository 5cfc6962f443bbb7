#include "console/raster_canvas.hpp"

#include <algorithm>

namespace console::raster {

int fill_box(Canvas c, Point a, Point b, std::uint8_t color) {
  int x0 = std::max(std::min(a.x, b.x), 0);
  int x1 = std::min(std::max(a.x, b.x), c.width - 1);
  int y0 = std::max(std::min(a.y, b.y), 0);
  int y1 = std::min(std::max(a.y, b.y), c.height - 1);
  if (x0 > x1 || y0 > y1) return 0;
  if (x0 == 0 && x1 == c.width - 1) {
    // Whole rows lie next to each other in memory: one span covers them.
    const int n = (y1 - y0 + 1) * c.width;
    Canvas rows{row_of(c, y0), n, 1};
    return put_span(rows, 0, n - 1, 0, color);
  }
  int pixels = 0;
  for (int y = y0; y <= y1; ++y) pixels += put_span(c, x0, x1, y, color);
  return pixels;
}

}  // namespace console::raster
