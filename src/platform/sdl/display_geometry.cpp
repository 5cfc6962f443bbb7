/*
 * Integer arithmetic that fits a 4:3 picture into an output, picks whole enlargement factors and
 * chooses window sizes.
 */
#include "platform/sdl/display_geometry.hpp"

#include <algorithm>

namespace sdl_display {

Rect picture_rect(int out_w, int out_h) {
  if (out_w <= 0 || out_h <= 0) return {};
  Rect r;
  // Compares the shapes without dividing: 1920x1080 gives 5760 >= 4320, so the height is the
  // limit.
  if (static_cast<long>(out_w) * 3 >= static_cast<long>(out_h) * 4) {
    r.h = out_h;
    r.w = static_cast<int>((static_cast<long>(out_h) * 4 + 1) / 3);  // nearest
    r.w = std::min(r.w, out_w);
  } else {
    r.w = out_w;
    r.h = static_cast<int>((static_cast<long>(out_w) * 3 + 2) / 4);
    r.h = std::min(r.h, out_h);
  }
  r.x = (out_w - r.w) / 2;
  r.y = (out_h - r.h) / 2;
  return r;
}

Factors enlargement(int src_w, int src_h, int dst_w, int dst_h) {
  Factors f;
  // Rounds up: 640 to 960 gives 1599 / 640 = 2.
  if (src_w > 0 && dst_w > src_w) f.x = (dst_w + src_w - 1) / src_w;
  if (src_h > 0 && dst_h > src_h) f.y = (dst_h + src_h - 1) / src_h;
  return f;
}

Size initial_window_size(int usable_w, int usable_h) {
  static constexpr Size sizes[] = {{1920, 1440}, {1600, 1200}, {1280, 960}, {960, 720}, {800, 600}};
  // Largest first: 1920x1080 allows 1728 across and 918 down, so 960x720 is the first to fit.
  for (const Size s : sizes)
    if (s.h * 100 <= usable_h * 85 && s.w * 100 <= usable_w * 90) return s;
  return {640, 480};
}

Size minimum_window_size() {
  // The width the picture needs; its 4:3 height follows.
  constexpr int w = 640;
  return {w, (w * 3 + 3) / 4};
}

}  // namespace sdl_display
