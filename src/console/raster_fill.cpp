#include "console/raster_fill.hpp"

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace console::raster {

// The region is painted one run at a time. A pending piece of work is a
// stretch of one row to look for runs in, together with the direction it
// was reached from: the row behind it is known to be painted over that
// stretch already, so a run found there only needs the parts of the row
// behind it that stick out beyond the stretch looked at again.
//
// A run is painted in the same pass that finds its end: each block of pixels
// is compared with the border colour and with the fill colour, and a block
// without a border pixel in which some pixel differs from the fill colour is
// written over with it. A run that had the fill colour everywhere is only
// read, and comes out of the pass unchanged, so it is not explored further.

namespace {

struct Stretch {
  int y;
  int x0;
  int x1;
  int dy;  // +1: reached from the row above; -1: from the row below
};

// Kept between fills so that a fill that ends at once allocates nothing.
std::vector<Stretch> pending;

// The index of the first pixel in [x, end) that is not `border`, or end.
inline int skip_border(const std::uint8_t* p, int x, int end, std::uint8_t border) {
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
inline int run_start(const std::uint8_t* p, int x, std::uint8_t border) {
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

// What painting a run found: the index of the border pixel that ends it
// (or the end of the row), and whether a pixel did not have the fill colour.
struct Painted {
  int end;
  bool changed;
};

// Paints the run that starts at x: every pixel from x up to the first
// `border` pixel before `end`.
inline Painted paint_run_scalar(std::uint8_t* p, int x, int end, std::uint8_t border, std::uint8_t fill,
                                bool changed) {
  for (; x < end; ++x) {
    const std::uint8_t v = p[x];
    if (v == border) return {x, changed};
    if (v != fill) {
      changed = true;
      p[x] = fill;
    }
  }
  return {end, changed};
}

inline Painted paint_run_sse2(std::uint8_t* p, int x, int end, std::uint8_t border, std::uint8_t fill,
                              bool changed) {
#if defined(__SSE2__)
  const __m128i vb = _mm_set1_epi8(static_cast<char>(border));
  const __m128i vf = _mm_set1_epi8(static_cast<char>(fill));
  for (; x + 16 <= end; x += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb))) break;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, vf)) != 0xFFFF) {
      changed = true;
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), vf);
    }
  }
#endif
  return paint_run_scalar(p, x, end, border, fill, changed);
}

#if defined(__x86_64__) && defined(__GNUC__)
#define FLOOD_FILL_AVX2 1
// The same with 32-byte blocks, each on a 32-byte boundary of memory: a run
// rarely starts or ends on one, so the first and last block of a run are
// read whole and written back whole, with the pixels outside the run given
// back the values just read. The blocks must lie inside [lo, hi), the
// canvas memory; at its very ends the narrower version does the work.
__attribute__((target("avx2"))) inline Painted paint_run_avx2(std::uint8_t* p, int x, int end,
                                                              std::uint8_t border, std::uint8_t fill,
                                                              const std::uint8_t* lo,
                                                              const std::uint8_t* hi) {
  constexpr std::uintptr_t block = 32;
  const auto down = [](const std::uint8_t* q) {
    return reinterpret_cast<std::uint8_t*>(reinterpret_cast<std::uintptr_t>(q) & ~(block - 1));
  };
  std::uint8_t* a = down(p + x);
  const std::uint8_t* e = p + end;
  if (fill == border || a < lo || down(e - 1) + block > hi)
    return paint_run_sse2(p, x, end, border, fill, false);

  const __m256i vb = _mm256_set1_epi8(static_cast<char>(border));
  const __m256i vf = _mm256_set1_epi8(static_cast<char>(fill));
  const __m256i index = _mm256_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19,
                                         20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31);
  bool differs = false;
  int first = static_cast<int>(p + x - a);  // the run's first byte in the block at a
  for (;;) {
    if (first == 0) {
      // Four whole blocks at a time while none holds a border pixel. While
      // no painted pixel has differed from the fill colour yet, each block
      // is compared with it too; after that only the border matters.
      for (; !differs && a + 4 * block <= e; a += 4 * block) {
        const auto* q = reinterpret_cast<const __m256i*>(a);
        const __m256i v0 = _mm256_load_si256(q);
        const __m256i v1 = _mm256_load_si256(q + 1);
        const __m256i v2 = _mm256_load_si256(q + 2);
        const __m256i v3 = _mm256_load_si256(q + 3);
        const __m256i at_border =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v0, vb), _mm256_cmpeq_epi8(v1, vb)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(v2, vb), _mm256_cmpeq_epi8(v3, vb)));
        if (__builtin_expect(!_mm256_testz_si256(at_border, at_border), 0)) goto border_ahead;
        const __m256i bits =
            _mm256_or_si256(_mm256_or_si256(_mm256_xor_si256(v0, vf), _mm256_xor_si256(v1, vf)),
                            _mm256_or_si256(_mm256_xor_si256(v2, vf), _mm256_xor_si256(v3, vf)));
        if (!_mm256_testz_si256(bits, bits)) {
          // Blocks that have the fill colour already need no writing.
          differs = true;
          auto* o = reinterpret_cast<__m256i*>(a);
          _mm256_store_si256(o, vf);
          _mm256_store_si256(o + 1, vf);
          _mm256_store_si256(o + 2, vf);
          _mm256_store_si256(o + 3, vf);
        }
      }
      for (; a + 4 * block <= e; a += 4 * block) {
        const auto* q = reinterpret_cast<const __m256i*>(a);
        const __m256i at_border =
            _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(q), vb),
                                            _mm256_cmpeq_epi8(_mm256_load_si256(q + 1), vb)),
                            _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_load_si256(q + 2), vb),
                                            _mm256_cmpeq_epi8(_mm256_load_si256(q + 3), vb)));
        if (__builtin_expect(!_mm256_testz_si256(at_border, at_border), 0)) break;
        auto* o = reinterpret_cast<__m256i*>(a);
        _mm256_store_si256(o, vf);
        _mm256_store_si256(o + 1, vf);
        _mm256_store_si256(o + 2, vf);
        _mm256_store_si256(o + 3, vf);
      }
    border_ahead:
      for (; a + block <= e; a += block) {
        const __m256i v0 = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
        const __m256i at_border = _mm256_cmpeq_epi8(v0, vb);
        if (__builtin_expect(!_mm256_testz_si256(at_border, at_border), 0)) break;
        const __m256i bits = _mm256_xor_si256(v0, vf);
        if (!_mm256_testz_si256(bits, bits)) {
          differs = true;
          _mm256_store_si256(reinterpret_cast<__m256i*>(a), vf);
        }
      }
      if (a == e) return {end, differs};
    }
    // One block: the run covers its bytes from `first` up to the first
    // border pixel or the end.
    const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
    const int last = static_cast<int>(std::min<std::ptrdiff_t>(block, e - a));
    const std::uint32_t range = (last == 32 ? ~0u : (1u << last) - 1) & (~0u << first);
    const std::uint32_t at_border =
        static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vb))) & range;
    const int stop = at_border ? __builtin_ctz(at_border) : last;
    if (stop > first) {
      const std::uint32_t run = range & (stop == 32 ? ~0u : (1u << stop) - 1);
      const std::uint32_t not_fill =
          ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, vf)));
      if (not_fill & run) {
        differs = true;
        const __m256i in_run =
            _mm256_and_si256(_mm256_cmpgt_epi8(index, _mm256_set1_epi8(static_cast<char>(first - 1))),
                             _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(stop)), index));
        _mm256_store_si256(reinterpret_cast<__m256i*>(a), _mm256_blendv_epi8(v, vf, in_run));
      }
    }
    if (at_border || a + block >= e) return {static_cast<int>(a - p) + stop, differs};
    a += block;
    first = 0;
  }
}
#endif

using PaintRun = Painted (*)(std::uint8_t*, int, int, std::uint8_t, std::uint8_t, const std::uint8_t*,
                             const std::uint8_t*);

inline Painted paint_run_portable(std::uint8_t* p, int x, int end, std::uint8_t border, std::uint8_t fill,
                                  const std::uint8_t*, const std::uint8_t*) {
  return paint_run_sse2(p, x, end, border, fill, false);
}

template <PaintRun paint_run>
inline long fill_region(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border) {
  const int w = c.width;
  const int h = c.height;
  const std::uint8_t* lo = c.pixels;
  const std::uint8_t* hi = c.pixels + static_cast<std::ptrdiff_t>(w) * h;
  std::uint8_t* row = row_of(c, seed.y);
  long pixels = 0;

  // Reads each pixel of a run and the border pixel that ends it on the
  // right, if any (and on the left when the run was followed leftwards);
  // a run that changed is also written.
  const auto count_run = [&](int x0, int x1, bool followed_left, bool changed) {
    const int length = x1 - x0 + 1;
    pixels += length + (x1 + 1 < w ? 1 : 0) + (followed_left && x0 > 0 ? 1 : 0) + (changed ? length : 0);
  };

  pending.clear();
  const int x0 = run_start(row, seed.x, border);
  const Painted seed_run = paint_run(row, x0, w, border, fill, lo, hi);
  const int x1 = seed_run.end - 1;
  count_run(x0, x1, true, seed_run.changed);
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
      const int start = row[x] != border ? x : skip_border(row, x, s.x1 + 1, border);
      pixels += start - x;
      if (start > s.x1) break;
      const bool follow_left = start == s.x0;
      const int r0 = follow_left ? run_start(row, start, border) : start;
      assert(0 <= r0 && r0 <= start && start < w && "run off the row");
      const Painted run = paint_run(row, r0, w, border, fill, lo, hi);
      const int r1 = run.end - 1;
      count_run(r0, r1, follow_left, run.changed);
      if (run.changed) {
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

__attribute__((flatten)) long fill_region_portable(Canvas c, Point seed, std::uint8_t fill,
                                                   std::uint8_t border) {
  return fill_region<paint_run_portable>(c, seed, fill, border);
}

#if defined(FLOOD_FILL_AVX2)
__attribute__((target("avx2"), flatten)) long fill_region_avx2(Canvas c, Point seed, std::uint8_t fill,
                                                               std::uint8_t border) {
  return fill_region<paint_run_avx2>(c, seed, fill, border);
}
#endif

}  // namespace

long flood_fill(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border) {
  if (!on_canvas(c, seed.x, seed.y)) return 0;
  if (row_of(c, seed.y)[seed.x] == border) return 1;
#if defined(FLOOD_FILL_AVX2)
  static const bool wide = __builtin_cpu_supports("avx2");
  if (wide) return fill_region_avx2(c, seed, fill, border);
#endif
  return fill_region_portable(c, seed, fill, border);
}

long flood_fill_baseline(Canvas c, Point seed, std::uint8_t fill, std::uint8_t border) {
  if (!on_canvas(c, seed.x, seed.y)) return 0;
  if (row_of(c, seed.y)[seed.x] == border) return 1;
  return fill_region_portable(c, seed, fill, border);
}

}  // namespace console::raster
