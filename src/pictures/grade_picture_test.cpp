// The grade numerals, read back pixel by pixel.
#include "pictures/grade_picture.hpp"

#include <gtest/gtest.h>

#include <map>

#include "console/graphics.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"

using namespace pictures;

namespace {

using console::get_pixel;

// Draws the picture of `grade` on a fresh console.
void draw(float grade) {
  headless::begin("");
  draw_grade_picture(grade);
}

// The colour indices the screen holds, with how many pixels have each.
std::map<int, int> colors_used() {
  std::map<int, int> used;
  const console::Canvas c = console::screen_canvas();
  for (int i = 0; i < c.width * c.height; ++i) ++used[c.pixels[i]];
  return used;
}

void expect_run(int x0, int x1, int y0, int y1, int color) {
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y) ASSERT_EQ(get_pixel(x, y), color) << "(" << x << ", " << y << ")";
}

TEST(GradePicture, BackLayersAreTwelveFrontLayersThirteen) {
  for (int i = 0; i < 20; ++i) EXPECT_EQ(grade_layer_color(i), i < 10 ? 12 : 13) << "layer " << i;
}

TEST(GradePicture, EveryNumeralUsesTheTwoLayerColoursOnTheClearedScreen) {
  for (const float grade : {2.0f, 3.0f, 4.0f, 5.0f}) {
    SCOPED_TRACE(grade);
    draw(grade);
    EXPECT_EQ(console::screen_mode(), console::ScreenMode::ega_640x350);
    EXPECT_EQ(console::shown_color(0), 0x0000FFu);  // display colour 9
    EXPECT_EQ(console::text_color(), 12);
    const std::map<int, int> used = colors_used();
    EXPECT_EQ(used.size(), 3u);
    EXPECT_GT(used.count(12) ? used.at(12) : 0, 500);
    EXPECT_GT(used.count(13) ? used.at(13) : 0, 500);
  }
}

TEST(GradePicture, FiveHasItsLastTopBarAndBowlWhereExpected) {
  draw(5);
  // The last layer's top bar runs from (269, 31) to (419, 31), nothing beyond.
  expect_run(269, 419, 31, 31, 13);
  EXPECT_EQ(get_pixel(268, 31), 0);
  EXPECT_EQ(get_pixel(420, 31), 0);
  EXPECT_EQ(get_pixel(300, 30), 0);
  // Its stem and the tick at the bar's right end.
  expect_run(269, 269, 31, 131, 13);
  expect_run(419, 419, 31, 41, 13);
  EXPECT_EQ(get_pixel(419, 42), 0);
  // The first layer's bar, crossed by the stems of the later layers.
  expect_run(250, 259, 50, 50, 12);
  expect_run(260, 269, 50, 50, 13);
  expect_run(270, 400, 50, 50, 12);
  // The last bowl, centred at (309, 196), radius 100 across and 73 down:
  // its right, bottom and top points are drawn, its left side is not.
  EXPECT_EQ(get_pixel(409, 196), 13);
  EXPECT_EQ(get_pixel(410, 196), 0);
  EXPECT_EQ(get_pixel(309, 269), 13);
  EXPECT_EQ(get_pixel(309, 123), 13);
  EXPECT_EQ(get_pixel(309, 122), 0);
  EXPECT_EQ(get_pixel(209, 196), 0);
  // The first bowl, centred at (290, 215).
  EXPECT_EQ(get_pixel(390, 215), 12);
  EXPECT_EQ(get_pixel(290, 288), 12);
}

TEST(GradePicture, FourHasItsFirstUprightWhereExpected) {
  draw(4);
  // The first layer's upright, crossed by the bars of the later layers:
  // layers 1 to 9 in the back colour, 10 to 19 in the front colour.
  expect_run(380, 380, 180, 180, 12);
  expect_run(380, 380, 181, 190, 13);
  expect_run(380, 380, 191, 300, 12);
  EXPECT_EQ(get_pixel(380, 179), 0);
  EXPECT_EQ(get_pixel(380, 301), 0);
  // The last layer's upright, bar and slant, in front colour.
  expect_run(399, 399, 161, 281, 13);
  expect_run(269, 419, 181, 181, 13);
  EXPECT_EQ(get_pixel(319, 31), 13);
  EXPECT_EQ(get_pixel(269, 181), 13);
}

TEST(GradePicture, TwoHasItsBaseAndTick) {
  draw(2);
  expect_run(200, 410, 250, 250, 12);
  expect_run(219, 429, 231, 231, 13);
  expect_run(429, 429, 221, 231, 13);
  EXPECT_EQ(get_pixel(429, 220), 0);
  // The arch: its right end at (419, 81), its top at (319, 8); no lower half.
  EXPECT_EQ(get_pixel(419, 81), 13);
  EXPECT_EQ(get_pixel(319, 8), 13);
  EXPECT_EQ(get_pixel(319, 154), 0);
}

TEST(GradePicture, ThreeHasTwoBowlsOpenToTheLeft) {
  draw(3);
  EXPECT_EQ(get_pixel(419, 81), 13);   // upper bowl, right
  EXPECT_EQ(get_pixel(419, 228), 13);  // lower bowl, right
  EXPECT_EQ(get_pixel(219, 81), 0);    // both open on the left
  EXPECT_EQ(get_pixel(219, 228), 0);
  EXPECT_EQ(get_pixel(400, 100), 12);  // the first layer's upper bowl
}

TEST(GradePicture, OtherMarksDrawNothing) {
  for (const float grade : {0.0f, 1.0f, 6.0f, 4.5f, -5.0f, 5.0001f}) {
    SCOPED_TRACE(grade);
    draw(grade);
    const std::map<int, int> used = colors_used();
    ASSERT_EQ(used.size(), 1u);
    EXPECT_EQ(used.begin()->first, 0);
    EXPECT_EQ(console::shown_color(0), 0x0000FFu);
  }
}

TEST(GradePicture, TheScreenIsClearedFirstInEitherMode) {
  headless::begin("");
  draw_grade_picture(5);
  draw_grade_picture(4);  // same mode: only the clear removes the five
  EXPECT_EQ(get_pixel(300, 31), 0);
  EXPECT_EQ(get_pixel(409, 196), 0);
  console::set_screen_mode(console::ScreenMode::cga_320x200);
  console::set_colors(4);
  draw_grade_picture(2);
  EXPECT_EQ(console::screen_mode(), console::ScreenMode::ega_640x350);
  EXPECT_EQ(console::shown_color(0), 0x0000FFu);
  EXPECT_EQ(get_pixel(200, 250), 12);
}

}  // namespace
