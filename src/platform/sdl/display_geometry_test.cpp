#include "platform/sdl/display_geometry.hpp"

#include <gtest/gtest.h>

namespace {

using sdl_display::Rect;

TEST(PictureRect, FourByThreeCentredOnBlack) {
  const struct {
    int w, h;
    Rect expected;
  } cases[] = {
      {960, 720, {0, 0, 960, 720}},      // the window as it opens
      {1920, 1080, {240, 0, 1440, 1080}}, // a wide full screen: bars left and right
      {1000, 600, {100, 0, 800, 600}},
      {1280, 1000, {0, 20, 1280, 960}},  // a tall window: bars above and below
      {1280, 1024, {0, 32, 1280, 960}},
      {641, 480, {0, 0, 640, 480}},      // an odd pixel left over stays black
      {101, 100, {0, 12, 101, 76}},      // 75.75 rounds to 76
      {0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    const Rect r = sdl_display::picture_rect(c.w, c.h);
    EXPECT_EQ(r.x, c.expected.x) << c.w << "x" << c.h;
    EXPECT_EQ(r.y, c.expected.y) << c.w << "x" << c.h;
    EXPECT_EQ(r.w, c.expected.w) << c.w << "x" << c.h;
    EXPECT_EQ(r.h, c.expected.h) << c.w << "x" << c.h;
    // Inside the output, and centred to the pixel.
    EXPECT_LE(r.x + r.w, c.w);
    EXPECT_LE(r.y + r.h, c.h);
    EXPECT_LE(c.w - r.w - 2 * r.x, 1);
    EXPECT_LE(c.h - r.h - 2 * r.y, 1);
  }
}

TEST(PictureRect, AlwaysCloseToFourByThree) {
  for (int w = 200; w <= 2000; w += 37)
    for (int h = 150; h <= 1500; h += 29) {
      const Rect r = sdl_display::picture_rect(w, h);
      ASSERT_TRUE(r.w == w || r.h == h) << w << "x" << h;
      ASSERT_NEAR(static_cast<double>(r.w) / r.h, 4.0 / 3.0, 1.0 / r.h + 1e-9) << w << "x" << h;
    }
}

TEST(Enlargement, SmallestWholeFactorsThatReachTheFinalSize) {
  const struct {
    int src_w, src_h, dst_w, dst_h, fx, fy;
  } cases[] = {
      {640, 350, 960, 720, 2, 3},    // then shrunk to 0.75 and 0.69
      {320, 200, 960, 720, 3, 4},    // exact across, 0.9 down
      {640, 350, 1280, 1050, 2, 3},  // exact: the smooth step changes nothing
      {640, 350, 1440, 1080, 3, 4},
      {640, 350, 640, 350, 1, 1},
      {640, 350, 320, 240, 1, 1},    // a tiny window: no enlargement
      {640, 350, 641, 351, 2, 2},
  };
  for (const auto& c : cases) {
    const sdl_display::Factors f = sdl_display::enlargement(c.src_w, c.src_h, c.dst_w, c.dst_h);
    EXPECT_EQ(f.x, c.fx) << c.dst_w << "x" << c.dst_h;
    EXPECT_EQ(f.y, c.fy) << c.dst_w << "x" << c.dst_h;
    if (c.dst_w >= c.src_w) {
      EXPECT_GE(c.src_w * f.x, c.dst_w);
      EXPECT_LT(c.src_w * (f.x - 1), c.dst_w);
    }
  }
}

TEST(InitialWindowSize, FitsTheDesktopWithRoomAround) {
  const struct {
    int w, h, ew, eh;
  } cases[] = {
      {1920, 1080, 960, 720},   {1920, 1200, 1280, 960}, {2560, 1440, 1600, 1200},
      {3840, 2160, 1920, 1440}, {1366, 768, 800, 600},   {1280, 1024, 960, 720},
      {1024, 600, 640, 480},   {800, 480, 640, 480},
  };
  for (const auto& c : cases) {
    const sdl_display::Size s = sdl_display::initial_window_size(c.w, c.h);
    EXPECT_EQ(s.w, c.ew) << c.w << "x" << c.h;
    EXPECT_EQ(s.h, c.eh) << c.w << "x" << c.h;
    EXPECT_EQ(s.w * 3, s.h * 4);
  }
}

// At every window size the minimum allows, the 640x350 picture's place is
// at least the picture itself in both directions (the 320x200 one's at
// least twice it), and the minimum is the least such size: one pixel
// narrower or lower and the picture would be squeezed.
TEST(MinimumWindowSize, ThePictureIsNeverSmallerThanItself) {
  const sdl_display::Size least = sdl_display::minimum_window_size();
  for (int w = least.w; w <= 2600; w += 13)
    for (int h = least.h; h <= 2000; h += 11) {
      const Rect r = sdl_display::picture_rect(w, h);
      ASSERT_GE(r.w, 640) << w << "x" << h;
      ASSERT_GE(r.h, 350) << w << "x" << h;
      ASSERT_GE(r.w, 2 * 320) << w << "x" << h;
      ASSERT_GE(r.h, 2 * 200) << w << "x" << h;
    }
  EXPECT_LT(sdl_display::picture_rect(least.w - 1, least.h).w, 640);
  EXPECT_LT(sdl_display::picture_rect(least.w, least.h - 1).w, 640);
  // Every first size of the window is allowed.
  for (const int usable : {600, 768, 1080, 1440, 2160}) {
    const sdl_display::Size s = sdl_display::initial_window_size(usable * 16 / 9, usable);
    EXPECT_GE(s.w, least.w);
    EXPECT_GE(s.h, least.h);
  }
}

}  // namespace
