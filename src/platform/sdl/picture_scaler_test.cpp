#include "platform/sdl/picture_scaler.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/sdl/display_geometry.hpp"

namespace {

using sdl_display::PictureScaler;

std::vector<std::uint32_t> random_picture(int w, int h, unsigned seed) {
  std::mt19937 gen(seed);
  std::vector<std::uint32_t> p(static_cast<std::size_t>(w) * h);
  for (auto& px : p) px = 0xFF000000u | (gen() & 0xFFFFFFu);
  return p;
}

int channel(std::uint32_t px, int c) { return static_cast<int>((px >> (8 * c)) & 0xFF); }

// The two steps done the plain way: the enlarged copy stored, then sampled
// bilinearly (the sample point of output pixel d is (d + 1/2) * L / D - 1/2,
// clamped at the edges) in floating point.
std::vector<std::uint32_t> reference(const std::vector<std::uint32_t>& src, int sw, int sh, int dw, int dh) {
  const sdl_display::Factors f = sdl_display::enlargement(sw, sh, dw, dh);
  const int lw = sw * f.x, lh = sh * f.y;
  std::vector<std::uint32_t> large(static_cast<std::size_t>(lw) * lh);
  for (int y = 0; y < lh; ++y)
    for (int x = 0; x < lw; ++x) large[y * lw + x] = src[(y / f.y) * sw + x / f.x];
  auto at = [&](int x, int y) {
    return large[std::clamp(y, 0, lh - 1) * lw + std::clamp(x, 0, lw - 1)];
  };
  std::vector<std::uint32_t> out(static_cast<std::size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      const double u = std::max(0.0, (x + 0.5) * lw / dw - 0.5), v = std::max(0.0, (y + 0.5) * lh / dh - 0.5);
      const int x0 = static_cast<int>(std::floor(u)), y0 = static_cast<int>(std::floor(v));
      const double fu = u - x0, fv = v - y0;
      std::uint32_t px = 0;
      for (int c = 0; c < 4; ++c) {
        const double top = channel(at(x0, y0), c) * (1 - fu) + channel(at(x0 + 1, y0), c) * fu;
        const double bottom = channel(at(x0, y0 + 1), c) * (1 - fu) + channel(at(x0 + 1, y0 + 1), c) * fu;
        px |= static_cast<std::uint32_t>(std::lround(top * (1 - fv) + bottom * fv)) << (8 * c);
      }
      out[y * dw + x] = px;
    }
  return out;
}

struct Size {
  int w, h;
};

// At whole multiples of the picture the result is the nearest-neighbour
// enlargement, exactly.
TEST(PictureScaler, WholeMultiplesArePixelExact) {
  const struct {
    Size src, dst;
  } cases[] = {
      {{640, 350}, {640, 350}}, {{640, 350}, {1280, 700}}, {{640, 350}, {1920, 1400}},
      {{320, 200}, {960, 600}}, {{320, 200}, {640, 1000}},
  };
  for (const auto& c : cases) {
    const auto src = random_picture(c.src.w, c.src.h, 7);
    std::vector<std::uint32_t> out(static_cast<std::size_t>(c.dst.w) * c.dst.h);
    PictureScaler().scale(src.data(), c.src.w, c.src.h, out.data(), c.dst.w, c.dst.w, c.dst.h);
    const int fx = c.dst.w / c.src.w, fy = c.dst.h / c.src.h;
    int wrong = 0;
    for (int y = 0; y < c.dst.h; ++y)
      for (int x = 0; x < c.dst.w; ++x) wrong += out[y * c.dst.w + x] != src[(y / fy) * c.src.w + x / fx];
    EXPECT_EQ(wrong, 0) << c.src.w << "x" << c.src.h << " to " << c.dst.w << "x" << c.dst.h;
  }
}

// At any size, within two steps of a channel of the two steps done the
// plain way (the scaler weighs in 1/256ths and rounds twice, across, then
// down).
TEST(PictureScaler, MatchesTheEnlargedCopySampledBilinearly) {
  const struct {
    Size src, dst;
  } cases[] = {
      {{640, 350}, {960, 720}},  {{640, 350}, {1280, 960}}, {{640, 350}, {1440, 1080}},
      {{640, 350}, {800, 600}},  {{640, 350}, {701, 526}},  {{320, 200}, {960, 720}},
      {{320, 200}, {1919, 1439}}, {{64, 35}, {40, 30}},     // smaller than the picture: plain bilinear
  };
  for (const auto& c : cases) {
    const auto src = random_picture(c.src.w, c.src.h, 11);
    const auto want = reference(src, c.src.w, c.src.h, c.dst.w, c.dst.h);
    std::vector<std::uint32_t> out(want.size());
    PictureScaler().scale(src.data(), c.src.w, c.src.h, out.data(), c.dst.w, c.dst.w, c.dst.h);
    int worst = 0, far = 0;
    for (std::size_t i = 0; i < out.size(); ++i)
      for (int ch = 0; ch < 4; ++ch) {
        const int d = std::abs(channel(out[i], ch) - channel(want[i], ch));
        worst = std::max(worst, d);
        far += d > 1;
      }
    EXPECT_LE(worst, 2) << c.src.w << "x" << c.src.h << " to " << c.dst.w << "x" << c.dst.h << ": " << far
                        << " channels off by more than 1";
  }
}

// Writes only its dst_w x dst_h place in a larger image, row by row at the
// given pitch; a second picture through the same scaler replaces the first.
TEST(PictureScaler, WritesOnlyItsPlaceAndForgetsTheLastPicture) {
  constexpr int pitch = 1000, rows = 730, x0 = 20, y0 = 5, w = 960, h = 720;
  constexpr std::uint32_t untouched = 0x12345678u;
  std::vector<std::uint32_t> image(static_cast<std::size_t>(pitch) * rows, untouched);
  PictureScaler scaler;
  const auto first = random_picture(640, 350, 1), second = random_picture(640, 350, 2);
  scaler.scale(first.data(), 640, 350, image.data() + y0 * pitch + x0, pitch, w, h);
  scaler.scale(second.data(), 640, 350, image.data() + y0 * pitch + x0, pitch, w, h);
  const auto want = reference(second, 640, 350, w, h);
  int outside = 0, wrong = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < pitch; ++x) {
      const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
      const std::uint32_t px = image[y * pitch + x];
      if (!inside) {
        outside += px != untouched;
      } else {
        const std::uint32_t e = want[(y - y0) * w + (x - x0)];
        for (int c = 0; c < 4; ++c) wrong += std::abs(channel(px, c) - channel(e, c)) > 2;
      }
    }
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
