#include "pictures/reward_scene.hpp"

#include <cmath>

#include "console/cp866.hpp"
#include "console/music.hpp"
#include "console/screen.hpp"
#include "console/shapes.hpp"

using namespace console;

namespace pictures {

namespace {

constexpr ColorIndex goblet_color = 3;
constexpr float flat = 0.3f;  // every ring of the goblet is this flat

void ring(Point centre, float radius) {
  CircleOptions o;
  o.aspect = flat;
  draw_circle(centre, radius, goblet_color, o);
}

void ring(PointF centre, float radius) {
  CircleOptions o;
  o.aspect = flat;
  draw_circle(centre, radius, goblet_color, o);
}

int nearest(float v) { return static_cast<int>(std::nearbyint(v)); }

}  // namespace

void reward_scene() {
  set_screen_mode(ScreenMode::cga_320x200);
  set_colors(12);
  clear_screen();

  // The bowl: rings on a quarter circle, wide at the top, closing to a
  // point at the bottom.
  float k = 15;
  int h = 0;
  for (; k >= 2; k -= 1) {
    const float a = 3.14158f / k;
    const int r = nearest(80.0f * std::cos(a));
    h = nearest(80.0f * std::sin(a));
    ring(Point{160, h + 10}, static_cast<float>(r));
  }

  // The stem, narrowing downwards from where the bowl ends.
  for (k = 10; k <= 65; k += 5) ring(PointF{160, static_cast<float>(h) + k}, static_cast<float>(nearest(300.0f / k)));

  // The foot, widening downwards below where the stem stopped; the caption
  // goes across the bowl after every ring of it.
  const float foot = static_cast<float>(h) + k;
  for (k = 2; k <= 10; k += 1) {
    ring(PointF{160, foot + k}, static_cast<float>(nearest(2.0f * std::exp(k / 3.0f))));
    locate(9, 12);
    print_text("Время пить  ЛИМОНАД !"_cp);
  }

  play_music("o3<c4e8g8");
  play_music(">c16c16c16c16c16c16c16c16");
  play_music("d16d16d16d16d16d16d16d16");
  play_music("e4d4c8c16c32c8p8");
}

}  // namespace pictures
