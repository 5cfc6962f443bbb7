// The goblet, its caption and its tune.
#include "pictures/reward_scene.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/graphics.hpp"
#include "console/keyboard.hpp"
#include "console/music.hpp"
#include "console/screen.hpp"
#include "console/shapes.hpp"
#include "console/tones.hpp"
#include "pictures/grade_picture.hpp"
#include "platform/headless/headless.hpp"
#include "support/screen_probe.hpp"
#include "support/tone_trace.hpp"

using namespace pictures;

namespace {

// Every ring of the goblet: centre y and horizontal radius, centre x 160.
struct Ring {
  int y, r;
};
const Ring goblet[] = {
    // bowl, k = 15 down to 2
    {27, 78}, {28, 78}, {29, 78}, {31, 77}, {33, 77}, {35, 76}, {37, 75}, {41, 74}, {45, 72}, {50, 69}, {57, 65},
    {67, 57}, {79, 40}, {90, 0},
    // stem, k = 10 to 65
    {90, 30}, {95, 20}, {100, 15}, {105, 12}, {110, 10}, {115, 9}, {120, 8}, {125, 7}, {130, 6}, {135, 5},
    {140, 5}, {145, 5},
    // foot, k = 2 to 10
    {152, 4}, {153, 5}, {154, 8}, {155, 11}, {156, 15}, {157, 21}, {158, 29}, {159, 40}, {160, 56}};

constexpr int flat_aspect = 77;  // 0.3 in 1/256

std::vector<std::uint8_t> expected_goblet(const Ring* skip = nullptr) {
  std::vector<std::uint8_t> pixels(320 * 200, 0);
  const console::Canvas c{pixels.data(), 320, 200};
  for (const Ring& ring : goblet)
    if (&ring != skip) console::raster::circle(c, {160, ring.y}, {ring.r, flat_aspect, false}, 3);
  return pixels;
}

// The caption's cells: row 9, columns 12 to 32 of the 8x8 grid.
bool in_caption(int x, int y) { return y >= 64 && y < 72 && x >= 88 && x < 264; }

const std::string_view caption = "Время пить  ЛИМОНАД !"_cp;

using tunes::Entry;
using tunes::play_to_the_end;
using tunes::Traced;
using tunes::traced;

TEST(RewardScene, TheGobletRingsAreWhereTheyBelong) {
  headless::begin("");
  reward_scene();
  const headless::Shot shot = probe::screen_shot("goblet");
  ASSERT_EQ(shot.width, 320);
  ASSERT_EQ(shot.height, 200);
  const std::vector<std::uint8_t> want = expected_goblet();
  int differences = 0;
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 320; ++x)
      if (!in_caption(x, y) && shot.index(x, y) != want[y * 320 + x] && ++differences <= 5)
        ADD_FAILURE() << "(" << x << ", " << y << "): " << shot.index(x, y) << ", expected "
                      << int(want[y * 320 + x]);
  if (differences) ADD_FAILURE() << differences << " pixels differ; " << probe::save_for_inspection(shot, "goblet");
}

TEST(RewardScene, RadiusZeroAndTheHalfwayRadius) {
  headless::begin("");
  reward_scene();
  // The last bowl ring (k = 2) has radius 0: its centre pixel alone, which
  // no other ring covers.
  EXPECT_EQ(console::get_pixel(160, 90), 3);
  EXPECT_EQ(expected_goblet(&goblet[13])[90 * 320 + 160], 0);
  // 300 / 40 = 7.5 goes to the even 8: the ring at y 120 spans x 152..168.
  EXPECT_EQ(console::get_pixel(168, 120), 3);
  EXPECT_EQ(console::get_pixel(152, 120), 3);
  EXPECT_EQ(console::get_pixel(169, 120), 0);
  EXPECT_EQ(console::get_pixel(151, 120), 0);
  // The widest bowl ring (78) and the foot's last (56).
  EXPECT_EQ(console::get_pixel(238, 27), 3);
  EXPECT_EQ(console::get_pixel(239, 27), 0);
  EXPECT_EQ(console::get_pixel(216, 160), 3);
  EXPECT_EQ(console::get_pixel(217, 160), 0);
}

TEST(RewardScene, CaptionColoursAndCursor) {
  headless::begin("");
  reward_scene();
  EXPECT_EQ(console::screen_mode(), console::ScreenMode::cga_320x200);
  EXPECT_TRUE(probe::screen_shows(9, 12, caption, 3)) << probe::screen_cells_text(9, 12, 21);
  EXPECT_EQ(caption.size(), 21u);
  EXPECT_EQ(console::shown_color(0), 0xFF5555u);  // background 12
  EXPECT_EQ(console::shown_color(3), 0xFFFFFFu);  // the goblet and the caption in white
  EXPECT_EQ(console::cursor_row(), 10);
  EXPECT_EQ(console::cursor_column(), 1);
}

TEST(RewardScene, TheTuneIsOneUnbrokenRunOfTheTable) {
  headless::begin("");
  reward_scene();
  // The last call returns on the final tick of the last C's tone: its gap
  // and the closing pause are still to come.
  const std::vector<Traced> at_return = traced();
  ASSERT_EQ(at_return.size(), 49u);
  EXPECT_EQ(at_return.back().entry, (Entry{true, 523, 130}));
  const console::ToneQueue& q = console::tone_queue();
  EXPECT_EQ(q.ticks_left.load(), 1u);
  EXPECT_EQ(q.waiting_tones.load(), 1u);
  EXPECT_EQ(headless::current_tick(), at_return.back().tick + 129);
  EXPECT_EQ(console::music_state().octave, 3);

  play_to_the_end();
  const std::vector<Traced> t = traced();
  std::vector<Entry> entries;
  for (std::size_t i = 0; i < t.size(); ++i) {
    entries.push_back(t[i].entry);
    if (i > 0) {
      EXPECT_EQ(t[i].tick, t[i - 1].tick + t[i - 1].entry.ticks) << "break before entry " << i;
    }
  }
  EXPECT_EQ(entries, tunes::reward_tune());
  ASSERT_FALSE(t.empty());
  EXPECT_EQ(t.back().tick + t.back().entry.ticks - t.front().tick, 2915);
}

TEST(RewardScene, ASecondSceneDrawsAndPlaysTheSame) {
  headless::begin("");
  reward_scene();
  const headless::Shot first = probe::screen_shot("first");
  play_to_the_end();
  const std::vector<Traced> first_tune = traced();

  // Something else in between, and an octave left elsewhere.
  draw_grade_picture(4);
  console::play_music("o0");
  reward_scene();
  const headless::Shot second = probe::screen_shot("second");
  play_to_the_end();
  const std::vector<Traced> both = traced();

  EXPECT_EQ(first.pixels, second.pixels);
  EXPECT_EQ(first.palette, second.palette);
  ASSERT_EQ(both.size(), 2 * first_tune.size());
  for (std::size_t i = 0; i < first_tune.size(); ++i) {
    const Traced& a = both[i];
    const Traced& b = both[first_tune.size() + i];
    EXPECT_EQ(a.entry, b.entry) << i;
    EXPECT_EQ(a.tick - both[0].tick, b.tick - both[first_tune.size()].tick) << i;
  }
}

}  // namespace
