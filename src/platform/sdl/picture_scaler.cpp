/*
 * Scales a picture through precomputed taps, which give the two source pixels and the blend weight
 * for each output column and row. scale() rebuilds these tables when a size changes, then works
 * down the output, asking row() for source rows already scaled across and blending two of them
 * vertically. A cache of two such rows lets neighbouring output rows share the horizontal work.
 */
#include "platform/sdl/picture_scaler.hpp"

#include <algorithm>
#include <cstring>

#include "platform/sdl/display_geometry.hpp"

namespace sdl_display {

namespace {

// a*(256-w) + b*w, rounded, in each of the four 8-bit channels: two
// channels at a time in the 16-bit lanes of a 32-bit word.
inline std::uint32_t mix(std::uint32_t a, std::uint32_t b, std::uint32_t w) {
  const std::uint32_t v = 256 - w;
  // A lane peaks at 255 * 256 + 128 = 65408, so nothing carries into the neighbouring channel.
  const std::uint32_t rb = (((a & 0x00FF00FFu) * v + (b & 0x00FF00FFu) * w + 0x00800080u) >> 8) & 0x00FF00FFu;
  // These channels were shifted down by 8 first, so each product's high byte already lies in its
  // final place.
  const std::uint32_t ga = ((((a >> 8) & 0x00FF00FFu) * v + ((b >> 8) & 0x00FF00FFu) * w + 0x00800080u)) &
                           0xFF00FF00u;
  return rb | ga;
}

}  // namespace

std::vector<PictureScaler::Tap> PictureScaler::taps(int src, int factor, int dst) {
  std::vector<Tap> out(static_cast<std::size_t>(std::max(dst, 0)));
  if (src <= 0 || dst <= 0) return out;
  const long long large = static_cast<long long>(src) * factor;
  for (int d = 0; d < dst; ++d) {
    // The sample point in the enlarged copy, (d + 1/2) * large / dst - 1/2,
    // times 2*dst, clamped to the first pixel's centre.
    const long long n = std::max(0LL, (2LL * d + 1) * large - dst);
    long long x0 = n / (2LL * dst);
    long long w = ((n % (2LL * dst)) * 256 + dst) / (2LL * dst);
    // Rounding can reach a full 256, which is the next pixel at weight 0.
    if (w == 256) ++x0, w = 0;
    const long long x1 = std::min(x0 + 1, large - 1);
    Tap& t = out[static_cast<std::size_t>(d)];
    t.a = static_cast<int>(x0 / factor);
    t.b = static_cast<int>(x1 / factor);
    // Both neighbours often fall inside one enlarged pixel and need no blending. With src 2,
    // factor 2, dst 5, output 1 lies between copies of pixel 0 (weight 0), while output 2 has n =
    // 15, x0 = 1, and mixes pixels 0 and 1 at 128.
    t.weight = t.a == t.b ? 0 : static_cast<std::uint32_t>(w);
    if (t.weight == 0) t.b = t.a;
  }
  return out;
}

const std::uint32_t* PictureScaler::row(const std::uint32_t* src, int src_w, int y, int other) {
  for (int i = 0; i < 2; ++i)
    if (across_row_[i] == y) return across_[i].data();
  // The caller may still hold a pointer to row `other`, so its slot must not be overwritten.
  const int slot = across_row_[0] == other ? 1 : 0;
  std::vector<std::uint32_t>& out = across_[slot];
  out.resize(columns_.size());
  const std::uint32_t* line = src + static_cast<std::ptrdiff_t>(y) * src_w;
  for (std::size_t x = 0; x < columns_.size(); ++x) {
    const Tap& t = columns_[x];
    out[x] = t.weight == 0 ? line[t.a] : mix(line[t.a], line[t.b], t.weight);
  }
  across_row_[slot] = y;
  return out.data();
}

void PictureScaler::scale(const std::uint32_t* src, int src_w, int src_h, std::uint32_t* dst,
                          std::ptrdiff_t dst_pitch, int dst_w, int dst_h) {
  if (src_w <= 0 || src_h <= 0 || dst_w <= 0 || dst_h <= 0) return;
  if (src_w != src_w_ || src_h != src_h_ || dst_w != dst_w_ || dst_h != dst_h_) {
    const Factors f = enlargement(src_w, src_h, dst_w, dst_h);
    columns_ = taps(src_w, f.x, dst_w);
    rows_ = taps(src_h, f.y, dst_h);
    src_w_ = src_w, src_h_ = src_h, dst_w_ = dst_w, dst_h_ = dst_h;
  }
  // The picture may have changed since the last call: nothing scaled before
  // is kept.
  across_row_[0] = across_row_[1] = -1;
  for (int y = 0; y < dst_h; ++y) {
    const Tap& t = rows_[static_cast<std::size_t>(y)];
    std::uint32_t* out = dst + static_cast<std::ptrdiff_t>(y) * dst_pitch;
    const std::uint32_t* a = row(src, src_w, t.a, t.b);
    if (t.weight == 0) {
      std::memcpy(out, a, static_cast<std::size_t>(dst_w) * 4);
      continue;
    }
    // Passing t.a as the row to keep leaves `a` valid while this one is computed.
    const std::uint32_t* b = row(src, src_w, t.b, t.a);
    for (int x = 0; x < dst_w; ++x) out[x] = mix(a[x], b[x], t.weight);
  }
}

}  // namespace sdl_display
