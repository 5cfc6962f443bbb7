/*
 * Builds enlarged copies of a title word out of its own pixels. The word is printed on the bottom
 * text row, scanned back from the screen, and each lit pixel is handed to draw_marks, which places
 * its marks through the point functions. Since d counts rows upward from the bottom, upright
 * copies subtract it.
 */
#include "title/title_animation.hpp"

#include <cmath>
#include <string_view>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "console/shapes.hpp"

using namespace console;

namespace title {

namespace {

constexpr float small_width = 0.84f;
constexpr float small_height = 0.7f;
constexpr float slant = 0.3f;
constexpr float steep_slant = 0.6f;
constexpr float copy_left = 200.0f;
constexpr float small_bottom = 10.0f;
constexpr float ring_radius = 3.0f;

float single(int v) { return static_cast<float>(v); }

// A single-precision product, rounded to float before it is used further.
float times(float k, int v) { return k * single(v); }

void show_word(std::string_view word) {
  clear_screen();
  set_colors(4, 0);
  locate(25, 1);
  print_text(word);
  // Drawing during the scan is harmless only because marks stay above the scanned rows 338 to 348
  // or, in the turned-down copy, right of column 319.
  for (int d = 1; d <= ScanRows; ++d) {
    for (int x = 0; x < ScanColumns; ++x) {
      const int c = get_pixel(x, 349 - d);
      if (c != 0) draw_marks(x, d, c);
    }
  }
  platform::awaiting(platform::Awaiting::space);
  wait_keys(1);
}

}  // namespace

PointF small_copy_point(int x, int d) {
  const float px = times(small_width, x) + copy_left;
  const float py = small_bottom - times(small_height, d);
  return {px, py};
}

PointF slanted_copy_point(int x, int d) {
  const float px = single(x + 200) + times(slant, d);
  return {px, single(30 - d)};
}

Point double_copy_point(int x, int d) { return {2 * x + 200, 60 - 2 * d}; }

Point triple_copy_point(int x, int d) { return {3 * x + 200, 110 - 4 * d}; }

// Rounded once, so both stroke ends shift alike: x = 0, d = 5 gives 200 + 3 = 203.
int stroke_copy_x(int x, int d) {
  const float px = single(3 * x + 200) + times(steep_slant, d);
  return static_cast<int>(std::nearbyint(px));
}

// The axes swap: x runs up the screen and d to the left, so the word reads upward.
Point turned_up_point(int x, int d) { return {50 - 2 * d, 300 - 2 * x}; }

PointF turned_down_point(int x, int d) {
  const float px = single(2 * d + 530) + times(steep_slant, x);
  return {px, single(2 * x + 50)};
}

void draw_marks(int x, int d, ColorIndex c) {
  const int x3 = 3 * x + 200;
  const int d4 = 4 * d;
  set_pixel(small_copy_point(x, d), 15);
  set_pixel(slanted_copy_point(x, d), 11);
  set_pixel(double_copy_point(x, d), 12);
  set_pixel(triple_copy_point(x, d), 13);
  // Boxes step by 3 and 4 pixels, so neighbours share an edge and letters look solid.
  fill_box({x3, 165 - d4}, {x3 + 3, 169 - d4}, c);
  const int sx = stroke_copy_x(x, d);
  draw_line({sx, 230 - d4}, {sx + 2, 234 - d4}, 14);
  draw_circle(Point{x3, 300 - d4}, ring_radius, 10);
  set_pixel(turned_up_point(x, d), 15);
  set_pixel(turned_down_point(x, d), 15);
}

void title_animation() {
  show_word("Моделирование  "_cp);
  show_word("и формализация."_cp);
}

}  // namespace title
