/*
 * Stacks 20 copies of a numeral's lines and arcs on a freshly cleared screen. Later copies are
 * drawn over earlier ones, so going from 0 up to 19 is what puts the last one in front.
 */
#include "pictures/grade_picture.hpp"

#include <cmath>

#include "console/graphics.hpp"
#include "console/shapes.hpp"

using namespace console;

namespace pictures {

namespace {

constexpr float arc_radius = 100;

void arc(Point centre, float start, float end, ColorIndex c) {
  CircleOptions arc_part;
  arc_part.start_angle = start;
  arc_part.end_angle = end;
  draw_circle(centre, arc_radius, c, arc_part);
}

// One copy of the numeral, shifted i pixels right and i pixels up.
void draw_layer(float grade, int i, ColorIndex c) {
  // The mark is compared exactly, so 4.5 matches no branch and draws nothing.
  if (grade == 5) {
    draw_line({250 + i, 50 - i}, {400 + i, 50 - i}, c);
    draw_line({250 + i, 50 - i}, {250 + i, 150 - i}, c);
    draw_line({400 + i, 50 - i}, {400 + i, 60 - i}, c);
    // The start angle is larger than the end, so the arc runs on through 0 and leaves only the
    // stretch from 2.0 to 4.0, the left side, open.
    arc({290 + i, 215 - i}, 4.0f, 2.0f, c);
  } else if (grade == 4) {
    draw_line({300 + i, 50 - i}, {250 + i, 200 - i}, c);
    draw_line({250 + i, 200 - i}, {400 + i, 200 - i}, c);
    draw_line({380 + i, 180 - i}, {380 + i, 300 - i}, c);
  } else if (grade == 3) {
    arc({300 + i, 100 - i}, 4.7f, 2.0f, c);
    arc({300 + i, 247 - i}, 4.0f, 1.5f, c);
  } else if (grade == 2) {
    arc({300 + i, 100 - i}, 0.0f, 3.14f, c);
    draw_line({400 + i, 100 - i}, {200 + i, 250 - i}, c);
    draw_line({200 + i, 250 - i}, {410 + i, 250 - i}, c);
    draw_line({410 + i, 250 - i}, {410 + i, 240 - i}, c);
  }
}

}  // namespace

ColorIndex grade_layer_color(int layer) {
  // Layer 9 gives 12.47 and rounds to 12; layer 10 gives 12.53 and rounds to 13.
  return static_cast<ColorIndex>(std::nearbyint(static_cast<float>(layer) / 19.0f + 12.0f));
}

void draw_grade_picture(float grade) {
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(12, 9);
  clear_screen();
  for (int i = 0; i < 20; ++i) draw_layer(grade, i, grade_layer_color(i));
}

}  // namespace pictures
