#include "console/shapes.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "console/errors.hpp"
#include "console/pace.hpp"

namespace console {
namespace raster {

// --- flood fill ---------------------------------------------------------------
//
// The region is painted one run at a time. A pending piece of work is a
// stretch of one row to look for runs in, together with the direction it
// was reached from: the row behind it is known to be painted over that
// stretch already, so a run found there only needs the parts of the row
// behind it that stick out beyond the stretch looked at again.
//
// A run is painted in the same pass that finds its end: each block of pixels
// is compared with the border and fill colours and, when it holds no border
// pixel, written over with the fill colour. Writing the fill colour over a
// pixel that has it already changes nothing, so a run that had the fill
// colour everywhere comes out of the pass unchanged, as the rule wants.

namespace {

struct Stretch {
  int y;
  int x0;
  int x1;
  int dy;  // +1: reached from the row above; -1: from the row below
};

// The index of the first pixel in [x, end) that is not `border`, or end.
int skip_border(const std::uint8_t* p, int x, int end, std::uint8_t border) {
#if defined(__SSE2__)
  const __m128i vb = _mm_set1_epi8(static_cast<char>(border));
  for (; x + 16 <= end; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    const unsigned other = ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb))) & 0xFFFFu;
    if (other) return x + __builtin_ctz(other);
  }
#endif
  while (x < end && p[x] == border) ++x;
  return x;
}

// The start of the run that reaches x from the left: the smallest s <= x
// with no `border` pixel in [s, x).
int run_start(const std::uint8_t* p, int x, std::uint8_t border) {
#if defined(__SSE2__)
  const __m128i vb = _mm_set1_epi8(static_cast<char>(border));
  for (; x >= 16; x -= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x - 16));
    const unsigned at_border = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)));
    if (at_border) return x - 16 + (31 - __builtin_clz(at_border)) + 1;
  }
#endif
  while (x > 0 && p[x - 1] != border) --x;
  return x;
}

// Paints the run that starts at x: every pixel from x up to the first
// `border` pixel before `end`. Returns that pixel's index (or end); sets
// `changed` if a painted pixel did not have the fill colour.
int paint_run_scalar(std::uint8_t* p, int x, int end, std::uint8_t border, std::uint8_t fill,
                     bool& changed) {
  for (; x < end; ++x) {
    const std::uint8_t v = p[x];
    if (v == border) return x;
    if (v != fill) {
      changed = true;
      p[x] = fill;
    }
  }
  return end;
}

#if defined(__SSE2__)
int paint_run_sse2(std::uint8_t* p, int x, int end, std::uint8_t border, std::uint8_t fill,
                   bool& changed) {
  const __m128i vb = _mm_set1_epi8(static_cast<char>(border));
  const __m128i vf = _mm_set1_epi8(static_cast<char>(fill));
  __m128i all_fill = _mm_set1_epi8(-1);
  for (; x + 16 <= end; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb))) break;
    all_fill = _mm_and_si128(all_fill, _mm_cmpeq_epi8(v, vf));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), vf);
  }
  if (_mm_movemask_epi8(all_fill) != 0xFFFF) changed = true;
  return paint_run_scalar(p, x, end, border, fill, changed);
}
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define FLOOD_FILL_AVX2 1
__attribute__((target("avx2"))) int paint_run_avx2(std::uint8_t* p, int x, int end, std::uint8_t border,
                                                   std::uint8_t fill, bool& changed) {
  const __m256i vb = _mm256_set1_epi8(static_cast<char>(border));
  const __m256i vf = _mm256_set1_epi8(static_cast<char>(fill));
  __m256i all_fill = _mm256_set1_epi8(-1);
  // Four blocks at a time while none holds a border pixel; `differs`
  // collects the bits in which painted pixels differed from the fill colour.
  __m256i differs = _mm256_setzero_si256();
  for (; x + 128 <= end; x += 128) {
    const auto* q = reinterpret_cast<const __m256i*>(p + x);
    const __m256i a = _mm256_loadu_si256(q);
    const __m256i b = _mm256_loadu_si256(q + 1);
    const __m256i c = _mm256_loadu_si256(q + 2);
    const __m256i d = _mm256_loadu_si256(q + 3);
    const __m256i at_border = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(a, vb), _mm256_cmpeq_epi8(b, vb)),
                                              _mm256_or_si256(_mm256_cmpeq_epi8(c, vb), _mm256_cmpeq_epi8(d, vb)));
    if (!_mm256_testz_si256(at_border, at_border)) break;
    differs = _mm256_or_si256(differs, _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(a, vf), _mm256_xor_si256(b, vf)),
                                                       _mm256_or_si256(_mm256_xor_si256(c, vf), _mm256_xor_si256(d, vf))));
    auto* o = reinterpret_cast<__m256i*>(p + x);
    _mm256_storeu_si256(o, vf);
    _mm256_storeu_si256(o + 1, vf);
    _mm256_storeu_si256(o + 2, vf);
    _mm256_storeu_si256(o + 3, vf);
  }
  for (; x + 32 <= end; x += 32) {
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + x));
    const __m256i at_border = _mm256_cmpeq_epi8(a, vb);
    if (!_mm256_testz_si256(at_border, at_border)) break;
    all_fill = _mm256_and_si256(all_fill, _mm256_cmpeq_epi8(a, vf));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(p + x), vf);
  }
  if (!_mm256_testz_si256(differs, differs)) changed = true;
  if (static_cast<unsigned>(_mm256_movemask_epi8(all_fill)) != 0xFFFFFFFFu) changed = true;
  // The rest here too, not in the SSE2 version: its instructions after these
  // wide ones would cost a change of vector state on some processors.
  const __m128i vb16 = _mm256_castsi256_si128(vb);
  const __m128i vf16 = _mm256_castsi256_si128(vf);
  for (; x + 16 <= end; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb16))) break;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, vf16)) != 0xFFFF) changed = true;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), vf16);
  }
  return paint_run_scalar(p, x, end, border, fill, changed);
}
#endif

using PaintRun = int (*)(std::uint8_t*, int, int, std::uint8_t, std::uint8_t, bool&);

PaintRun choose_paint_run() {
#if defined(FLOOD_FILL_AVX2)
  if (__builtin_cpu_supports("avx2")) return paint_run_avx2;
#endif
#if defined(__SSE2__)
  return paint_run_sse2;
#else
  return paint_run_scalar;
#endif
}

const PaintRun paint_run = choose_paint_run();

}  // namespace

long flood_fill(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border) {
  if (!on_canvas(c, seed.x, seed.y)) return 0;
  const int w = c.width;
  const int h = c.height;
  std::uint8_t* row = row_of(c, seed.y);
  if (row[seed.x] == border) return 1;

  // Kept between calls so that a fill that ends at once allocates nothing.
  static std::vector<Stretch> pending;
  pending.clear();
  long pixels = 0;

  // Reads each pixel of a run and the border pixel that ends it on the
  // right, if any (and on the left when the run was followed leftwards);
  // a run that changed is also written.
  const auto count_run = [&](int x0, int x1, bool followed_left, bool changed) {
    const int length = x1 - x0 + 1;
    pixels += length + (x1 + 1 < w ? 1 : 0) + (followed_left && x0 > 0 ? 1 : 0) + (changed ? length : 0);
  };

  bool changed = false;
  const int x0 = run_start(row, seed.x, border);
  const int x1 = paint_run(row, x0, w, border, fill, changed) - 1;
  count_run(x0, x1, true, changed);
  // The seed's run is explored both ways whether or not painting it changed it.
  if (seed.y > 0) pending.push_back({seed.y - 1, x0, x1, -1});
  if (seed.y + 1 < h) pending.push_back({seed.y + 1, x0, x1, +1});

  while (!pending.empty()) {
    Stretch s = pending.back();
    pending.pop_back();
  next_row:
    row = row_of(c, s.y);
    int x = s.x0;
    while (x <= s.x1) {
      const int start = skip_border(row, x, s.x1 + 1, border);
      pixels += start - x;
      if (start > s.x1) break;
      const bool follow_left = start == s.x0;
      const int r0 = follow_left ? run_start(row, start, border) : start;
      bool run_changed = false;
      const int r1 = paint_run(row, r0, w, border, fill, run_changed) - 1;
      count_run(r0, r1, follow_left, run_changed);
      if (run_changed) {
        const int ahead = s.y + s.dy;
        const int behind = s.y - s.dy;
        if (r0 == s.x0 && r1 == s.x1) {
          // The run filled the whole stretch: nothing sticks out behind, and
          // the row ahead is the next work, as if pushed and taken at once.
          if (ahead < 0 || ahead >= h) break;
          s.y = ahead;
          goto next_row;
        }
        if (ahead >= 0 && ahead < h) pending.push_back({ahead, r0, r1, s.dy});
        // The row behind is painted over [s.x0, s.x1]; only the overhangs remain.
        if (r0 < s.x0) pending.push_back({behind, r0, s.x0 - 1, -s.dy});
        if (r1 > s.x1) pending.push_back({behind, s.x1 + 1, r1, -s.dy});
      }
      x = r1 + 2;  // r1 + 1 is a border pixel or beyond the edge
    }
  }
  return pixels;
}

// --- circles, ellipses, arcs -----------------------------------------------------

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

// The eight outline points of one step, octant by octant counter-clockwise
// from the rightmost point (octant o lies in quarter o / 2; even octants are
// a quarter's first eighth, odd ones its second). y grows down the screen.
struct Offset {
  int dx;
  int dy;
};

Offset octant_offset(int octant, int x, int y, int sx, int sy, bool vertical_radius) {
  if (!vertical_radius) {
    switch (octant) {
      case 0: return {+y, -sx};
      case 1: return {+x, -sy};
      case 2: return {-x, -sy};
      case 3: return {-y, -sx};
      case 4: return {-y, +sx};
      case 5: return {-x, +sy};
      case 6: return {+x, +sy};
      default: return {+y, +sx};
    }
  }
  switch (octant) {
    case 0: return {+sy, -x};
    case 1: return {+sx, -y};
    case 2: return {-sx, -y};
    case 3: return {-sy, -x};
    case 4: return {-sy, +x};
    case 5: return {-sx, +y};
    case 6: return {+sx, +y};
    default: return {+sy, +x};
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
  const int a = shape.aspect;
  const int cx = centre.x;
  const int cy = centre.y;
  int pixels = 0;
  int x = 0;
  int y = shape.radius;
  int e = 1 - shape.radius;
  for (;;) {
    const int sx = scale_offset(x, a);
    const int sy = scale_offset(y, a);
    if (!shape.vertical_radius) {
      pixels += put_pixel(c, cx + y, cy - sx, color) + put_pixel(c, cx + x, cy - sy, color) +
                put_pixel(c, cx - x, cy - sy, color) + put_pixel(c, cx - y, cy - sx, color) +
                put_pixel(c, cx - y, cy + sx, color) + put_pixel(c, cx - x, cy + sy, color) +
                put_pixel(c, cx + x, cy + sy, color) + put_pixel(c, cx + y, cy + sx, color);
    } else {
      pixels += put_pixel(c, cx + sy, cy - x, color) + put_pixel(c, cx + sx, cy - y, color) +
                put_pixel(c, cx - sx, cy - y, color) + put_pixel(c, cx - sy, cy - x, color) +
                put_pixel(c, cx - sy, cy + x, color) + put_pixel(c, cx - sx, cy + y, color) +
                put_pixel(c, cx + sx, cy + y, color) + put_pixel(c, cx + sy, cy + x, color);
    }
    if (x >= y) break;
    if (e >= 0) {
      e += 2 * (x - y) + 5;
      --y;
    } else {
      e += 2 * x + 3;
    }
    ++x;
  }
  return pixels;
}

int arc_outline(Canvas c, Point centre, Ellipse shape, std::uint8_t color, const Arc& arc) {
  const int a = shape.aspect;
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
  int x = 0;
  int y = shape.radius;
  int e = 1 - shape.radius;
  for (;;) {
    const int sx = scale_offset(x, a);
    const int sy = scale_offset(y, a);
    for (int octant = 0; octant < 8; ++octant) {
      const Offset d = octant_offset(octant, x, y, sx, sy, shape.vertical_radius);
      const Point p{centre.x + d.dx, centre.y + d.dy};
      if (in_arc(outline_position(octant, x, n))) pixels += put_pixel(c, p.x, p.y, color);
      // An end whose step lies beyond the last step takes the last one.
      if (!start_found && octant == start_place.octant) start_point = p;
      if (!end_found && octant == end_place.octant) end_point = p;
    }
    start_found = start_found || x >= start_place.x;
    end_found = end_found || x >= end_place.x;
    if (x >= y) break;
    if (e >= 0) {
      e += 2 * (x - y) + 5;
      --y;
    } else {
      e += 2 * x + 3;
    }
    ++x;
  }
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

}  // namespace raster

// --- the console operations ------------------------------------------------------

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

int default_aspect() { return screen_mode() == ScreenMode::cga_320x200 ? 213 : 187; }

}  // namespace

void draw_circle(Point centre, float radius, ColorIndex color, CircleOptions options) {
  check_drawing_color(color);
  if (radius < 0) illegal_function_call();
  const float rounded = std::nearbyint(radius);
  if (!(rounded <= 32767.0f)) overflow();
  const int r = static_cast<int>(rounded);
  for (const auto& angle : {options.start_angle, options.end_angle})
    if (angle && !(std::fabs(*angle) <= largest_angle)) illegal_function_call();

  raster::Ellipse shape{r, default_aspect(), false};
  if (options.aspect) {
    float aspect = *options.aspect;
    if (!(aspect >= 0)) illegal_function_call();  // negative or not a number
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
