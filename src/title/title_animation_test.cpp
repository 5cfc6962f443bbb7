#include "title/title_animation.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "support/screen_probe.hpp"

using namespace console;
using namespace title;

namespace {

// --- where the marks go ------------------------------------------------------------

// The values that depend on d alone, d = 1..11 (index 0 unused).
constexpr int small_copy_y[12] = {0, 9, 9, 8, 7, 6, 6, 5, 4, 4, 3, 2};
constexpr int slant_shift[12] = {0, 0, 1, 1, 1, -1, 2, 2, 2, 3, 3, 3};  // -1: 2 for even x, 1 for odd
constexpr int stroke_shift[12] = {0, 1, 1, 2, 2, 3, 4, 4, 5, 5, 6, 7};

int shift_of_slant(int x, int d) { return slant_shift[d] >= 0 ? slant_shift[d] : (x % 2 == 0 ? 2 : 1); }
// 0.84 x + 200 to the nearest integer; 84 x mod 100 is even, so never a half.
int small_copy_x(int x) { return 200 + (84 * x + 50) / 100; }
// (2 d + 530) + 0.6 x to the nearest integer; 6 x mod 10 is never 5.
int turned_down_x(int x, int d) { return 2 * d + 530 + (6 * x + 5) / 10; }

TEST(TitleAnimationMarks, SmallCopyRowsFollowTheSinglePrecisionRounding) {
  for (int d = 1; d <= 11; ++d) {
    SCOPED_TRACE("d = " + std::to_string(d));
    EXPECT_EQ(round_point(small_copy_point(0, d)).y, small_copy_y[d]);
    EXPECT_EQ(round_point(small_copy_point(77, d)).y, small_copy_y[d]);
  }
  // d = 5 gives exactly 6.5, which rounds to the even 6.
  EXPECT_EQ(small_copy_point(0, 5).y, 6.5f);
}

TEST(TitleAnimationMarks, SmallCopyColumns) {
  const int expected[10] = {200, 201, 202, 203, 203, 204, 205, 206, 207, 208};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(round_point(small_copy_point(x, 1)).x, expected[x]) << "x = " << x;
  EXPECT_EQ(round_point(small_copy_point(119, 1)).x, 300);
  for (int x = 0; x < ScanColumns; ++x) EXPECT_EQ(round_point(small_copy_point(x, 3)).x, small_copy_x(x)) << x;
}

TEST(TitleAnimationMarks, SlantedCopyShiftDependsOnTheRowAndAtRowFiveOnTheColumn) {
  for (int d = 1; d <= 11; ++d) {
    for (int x : {0, 1, 2, 57, 118, 119, 318, 319}) {
      SCOPED_TRACE("d = " + std::to_string(d) + ", x = " + std::to_string(x));
      const Point p = round_point(slanted_copy_point(x, d));
      EXPECT_EQ(p.x - (x + 200), shift_of_slant(x, d));
      EXPECT_EQ(p.y, 30 - d);
    }
  }
  // Row 5: columns 2k and 2k + 1 land on the same screen column 2k + 202.
  EXPECT_EQ(slanted_copy_point(10, 5).x, 211.5f);
  EXPECT_EQ(round_point(slanted_copy_point(10, 5)).x, 212);
  EXPECT_EQ(round_point(slanted_copy_point(11, 5)).x, 212);
}

TEST(TitleAnimationMarks, StrokeCopyStartsAtTheRoundedSlant) {
  for (int d = 1; d <= 11; ++d)
    for (int x : {0, 1, 60, 119, 319})
      EXPECT_EQ(stroke_copy_x(x, d) - (3 * x + 200), stroke_shift[d]) << "d = " << d << ", x = " << x;
}

TEST(TitleAnimationMarks, IntegerAndTurnedCopiesLandWhereTheTableSays) {
  // Marks 3, 4, 8 and 9 of a lit pixel (x, 349 - d), worked out by hand.
  struct Case {
    int x, d;
    Point double_copy, triple_copy, turned_up, turned_down;
  };
  const Case cases[] = {
      {0, 1, {200, 58}, {200, 106}, {48, 300}, {532, 50}},
      {1, 3, {202, 54}, {203, 98}, {44, 298}, {537, 52}},     // 536.6
      {5, 7, {210, 46}, {215, 82}, {36, 290}, {547, 60}},     // 544 + 3.0000001
      {57, 5, {314, 50}, {371, 90}, {40, 186}, {574, 164}},   // 540 + 34.2
      {119, 11, {438, 38}, {557, 66}, {28, 62}, {623, 288}},  // 552 + 71.4
      {319, 2, {838, 56}, {1157, 102}, {46, -338}, {725, 688}},  // 534 + 191.4, off the screen
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("x = " + std::to_string(c.x) + ", d = " + std::to_string(c.d));
    const Point p3 = double_copy_point(c.x, c.d);
    const Point p4 = triple_copy_point(c.x, c.d);
    const Point p8 = turned_up_point(c.x, c.d);
    const Point p9 = round_point(turned_down_point(c.x, c.d));
    EXPECT_EQ(p3.x, c.double_copy.x);
    EXPECT_EQ(p3.y, c.double_copy.y);
    EXPECT_EQ(p4.x, c.triple_copy.x);
    EXPECT_EQ(p4.y, c.triple_copy.y);
    EXPECT_EQ(p8.x, c.turned_up.x);
    EXPECT_EQ(p8.y, c.turned_up.y);
    EXPECT_EQ(p9.x, c.turned_down.x);
    EXPECT_EQ(p9.y, c.turned_down.y);
  }
}

// --- the animation on the screen ---------------------------------------------------

// The picture the nine marks of every lit pixel of the scanned rows make,
// built from the mark tables with integers only.
std::vector<int> expected_picture(const headless::Shot& word_shot) {
  std::vector<int> pic(640 * 350, 0);
  const auto set = [&](int x, int y, int c) {
    if (x >= 0 && x < 640 && y >= 0 && y < 350) pic[y * 640 + x] = c;
  };
  for (int y = 336; y < 350; ++y)
    for (int x = 0; x < 640; ++x) pic[y * 640 + x] = word_shot.index(x, y);
  // The stroke from (0, 0) to (2, 4) and a ring of radius 3 at the default
  // aspect of the 640x350 mode.
  const int stroke[5][2] = {{0, 0}, {1, 1}, {1, 2}, {2, 3}, {2, 4}};
  const int ring[16][2] = {{3, 0},  {-3, 0}, {0, 2},   {0, -2}, {3, 1},  {3, -1},  {-3, 1},  {-3, -1},
                           {1, 2},  {1, -2}, {-1, 2},  {-1, -2}, {2, 1}, {2, -1},  {-2, 1},  {-2, -1}};
  for (int d = 1; d <= 11; ++d) {
    for (int x = 0; x < 320; ++x) {
      const int c = word_shot.index(x, 349 - d);
      if (c == 0) continue;
      const int x3 = 3 * x + 200;
      set(small_copy_x(x), small_copy_y[d], 15);
      set(x + 200 + shift_of_slant(x, d), 30 - d, 11);
      set(2 * x + 200, 60 - 2 * d, 12);
      set(x3, 110 - 4 * d, 13);
      for (int by = 165 - 4 * d; by <= 169 - 4 * d; ++by)
        for (int bx = x3; bx <= x3 + 3; ++bx) set(bx, by, c);
      for (const auto& s : stroke) set(x3 + stroke_shift[d] + s[0], 230 - 4 * d + s[1], 14);
      for (const auto& o : ring) set(x3 + o[0], 300 - 4 * d + o[1], 10);
      set(50 - 2 * d, 300 - 2 * x, 15);
      set(turned_down_x(x, d), 2 * x + 50, 15);
    }
  }
  return pic;
}

::testing::AssertionResult matches_expected(const headless::Shot& shot) {
  const std::vector<int> pic = expected_picture(shot);
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (shot.index(x, y) != pic[y * 640 + x]) {
        probe::save_for_inspection(shot, "title_animation_" + shot.name);
        return ::testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is " << shot.index(x, y)
                                             << ", expected " << pic[y * 640 + x];
      }
  return ::testing::AssertionSuccess();
}

void animation_after_title() {
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(4, 7);
  locate(10, 10);
  print_text("title scene left overs");
  title_animation();
}

TEST(TitleAnimation, EachWordIsCopiedNineTimesFromItsScannedRows) {
  const headless::RunResult r = headless::run("shot word1\nkey Space\nshot word2\nkey Enter\n", animation_after_title);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(headless::script_done());
  const char* words[2] = {"Моделирование  ", "и формализация."};
  const char* names[2] = {"word1", "word2"};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(names[i]);
    const headless::Shot& s = headless::shot(names[i]);
    std::string word;
    ASSERT_TRUE(cp866::to_cp866(words[i], word));
    EXPECT_TRUE(probe::shows(s, 25, 1, word, 4));
    EXPECT_EQ(s.palette[0], 0u);  // black background
    // The word really lights pixels of the scanned rows, and the copies
    // follow them exactly; the old picture is gone.
    int lit = 0;
    for (int d = 1; d <= 11; ++d)
      for (int x = 0; x < 320; ++x) lit += s.index(x, 349 - d) != 0;
    EXPECT_GT(lit, 100);
    EXPECT_TRUE(matches_expected(s));
  }
  // On return: red on black, still the 640x350 mode.
  EXPECT_EQ(text_color(), 4);
  EXPECT_EQ(shown_color(0), 0u);
  EXPECT_EQ(screen_mode(), ScreenMode::ega_640x350);
}

TEST(TitleAnimation, BlanksLightNothingAndTheFullStopIsCopied) {
  const headless::RunResult r = headless::run("shot word1\nkey Space\nshot word2\nkey Space\n", animation_after_title);
  ASSERT_EQ(r.status, 0) << r.message;
  const auto lit_in_columns = [](const headless::Shot& s, int x0, int x1) {
    int n = 0;
    for (int d = 1; d <= 11; ++d)
      for (int x = x0; x <= x1; ++x) n += s.index(x, 349 - d) != 0;
    return n;
  };
  const headless::Shot& w1 = headless::shot("word1");
  const headless::Shot& w2 = headless::shot("word2");
  // The first word's two blanks (x 104..119) and everything right of the
  // word light nothing, so no copy reaches past the last letter's marks
  // (x = 3 * 103 + 200 and its stroke, at most 518) before mark 9 at 532.
  EXPECT_EQ(lit_in_columns(w1, 104, 319), 0);
  for (int y = 0; y < 336; ++y)
    for (int x = 519; x < 532; ++x) ASSERT_EQ(w1.index(x, y), 0) << x << "," << y;
  // The second word's full stop (x 112..119) is copied like a letter.
  EXPECT_GT(lit_in_columns(w2, 112, 119), 0);
  EXPECT_EQ(lit_in_columns(w2, 120, 319), 0);
  int triple_dots = 0;  // mark 4's dots of the full stop
  for (int y = 66; y <= 106; ++y)
    for (int x = 3 * 112 + 200; x < 640; ++x) triple_dots += w2.index(x, y) == 13;
  EXPECT_GT(triple_dots, 0);
}

TEST(TitleAnimation, AnExtendedKeyAtTheFirstWaitAlsoEndsTheSecond) {
  // Down is the character 0 and then its scan code: the second wait takes
  // the scan code at once, after the second word has been drawn in full.
  const headless::RunResult r = headless::run("key Down\n", animation_after_title);
  ASSERT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(probe::screen_shows(25, 1, "и формализация."_cp, 4));
  EXPECT_TRUE(matches_expected(probe::screen_shot("after")));
  // An ordinary key ends only the first wait.
  EXPECT_EQ(headless::run("key Space\n", animation_after_title).status, 3);
}

}  // namespace
