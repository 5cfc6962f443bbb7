/*
 * Checks drawing at two levels: the rasterisers on canvases in memory, then the console operations
 * on the screen of a set mode. Most tests build an expected picture from a table of points, draw
 * the case, and compare whole pictures, so a stray pixel fails just as a missing one does. The
 * console tests take their expected picture from start(), which also sets the mode, and call
 * reset_console() before they start another.
 */
#include "console/graphics.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/errors.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "support/pixels.hpp"

namespace console {
namespace {

using testpix::Pixels;
using testpix::same_pixels;
using testpix::sentinel;
// Has to differ from what a fresh Pixels holds, or a missing pixel would go unseen.
constexpr std::uint8_t ink = 5;

// Besides labelling failures, this lets two pairs of end points be compared as text, so a mismatch
// prints both lines.
std::string describe(Point a, Point b) {
  return "(" + std::to_string(a.x) + "," + std::to_string(a.y) + ")-(" + std::to_string(b.x) + "," +
         std::to_string(b.y) + ")";
}

// --- lines on a small canvas ------------------------------------------------------

struct LineCase {
  Point a, b;
  std::vector<Point> pixels;  // exactly the pixels the line sets
};

// The threshold in numbers: on (0,0)-(4,1) the exact height at x = 1 is 0.25, yet the pixel is
// already at y = 1. On (0,0)-(5,2) the height 1.2 at x = 3 still gives 1, and 1.6 at x = 4 gives
// 2.
TEST(RasterLine, SetsExactlyTheRasterisedPixels) {
  // Clipping comes before rasterising and rounds the moved end, which can change pixels well
  // inside the canvas. (2,2)-(10,4) meets x = 7 at height 3.25, taken as 3; on the new, flatter
  // line x = 3 stays at y = 2, where the full line's height of 2.25 would already have stepped to
  // 3.
  const std::vector<LineCase> cases = {
      // The 3/4 threshold steps earlier than the midpoint rule would.
      {{0, 0}, {4, 1}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {{4, 1}, {0, 0}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 1}}},
      {{0, 0}, {1, 4}, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {{1, 4}, {0, 0}, {{0, 0}, {1, 1}, {1, 2}, {1, 3}, {1, 4}}},
      {{0, 0}, {5, 2}, {{0, 0}, {1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}}},
      {{0, 4}, {4, 3}, {{0, 4}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
      {{0, 0}, {3, 3}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}}},
      // Drawn from the end with the smaller x, whichever is given first.
      {{3, 0}, {1, 5}, {{1, 5}, {2, 4}, {2, 3}, {2, 2}, {3, 1}, {3, 0}}},
      {{5, 2}, {1, 2}, {{1, 2}, {2, 2}, {3, 2}, {4, 2}, {5, 2}}},
      {{3, 4}, {3, 1}, {{3, 1}, {3, 2}, {3, 3}, {3, 4}}},
      {{2, 2}, {2, 2}, {{2, 2}}},
      // Clipped: one end beyond an edge.
      {{-2, 1}, {3, 1}, {{0, 1}, {1, 1}, {2, 1}, {3, 1}}},
      {{6, -3}, {6, 1}, {{6, 0}, {6, 1}}},
      // The second end is moved; the clipped line (2,2)-(7,3) is rasterised.
      {{2, 2}, {10, 4}, {{2, 2}, {3, 2}, {4, 3}, {5, 3}, {6, 3}, {7, 3}}},
      // Both ends beyond edges: the first given end is moved first.
      {{-1, 3}, {2, -1}, {{0, 2}, {1, 1}, {1, 0}}},
      // Moving the second end keeps the slope measured from the first end.
      {{1, 0}, {-1, 1}, {{0, 1}, {1, 0}}},
      // Wholly off: beyond one edge, and passing outside a corner.
      {{-5, 0}, {-1, 5}, {}},
      {{0, 7}, {7, 9}, {}},
      {{-3, 2}, {2, -3}, {}},
  };
  for (const LineCase& lc : cases) {
    Pixels actual(8, 6), expected(8, 6);
    for (Point p : lc.pixels) expected.set(p.x, p.y, ink);
    const int count = raster::line(actual.canvas(), lc.a, lc.b, ink);
    EXPECT_TRUE(same_pixels(actual, expected)) << describe(lc.a, lc.b);
    // The console charges its pace by this count, so it must cover just the pixels set after
    // clipping: 0 for a line wholly off.
    EXPECT_EQ(count, static_cast<int>(lc.pixels.size())) << describe(lc.a, lc.b);
  }
}

struct ClipCase {
  Point a, b;
  Point clipped_a, clipped_b;
};

// Column 640 and row 350 are one past the last, so these corners lie just outside. Moving (0,350)
// up one row towards (19,335) shifts x by 19/15 = 1.27, giving (1,349). Moving (640,0) left one
// column towards (615,14) shifts y by 14/25 = 0.56, giving (639,1).
TEST(RasterLine, ScreenFrameCornerLinesClipOntoTheEdges) {
  const std::vector<ClipCase> cases = {
      {{0, 350}, {19, 335}, {1, 349}, {19, 335}},
      {{640, 0}, {615, 14}, {639, 1}, {615, 14}},
      {{640, 350}, {615, 335}, {639, 349}, {615, 335}},
      {{0, 0}, {20, 15}, {0, 0}, {20, 15}},  // inside: unchanged
  };
  for (const ClipCase& cc : cases) {
    Pixels screen(640, 350);
    // clip_line changes its points in place; the copies keep the table's own ends for the drawing
    // and the messages below.
    Point a = cc.a, b = cc.b;
    ASSERT_TRUE(raster::clip_line(screen.canvas(), a, b)) << describe(cc.a, cc.b);
    EXPECT_EQ(describe(a, b), describe(cc.clipped_a, cc.clipped_b));

    Pixels expected(640, 350);
    // Both pictures come from line(), so this shows that it clips to the same ends as clip_line,
    // not which pixels are right; the table of the test before does that.
    raster::line(expected.canvas(), cc.clipped_a, cc.clipped_b, ink);
    raster::line(screen.canvas(), cc.a, cc.b, ink);
    EXPECT_TRUE(same_pixels(screen, expected)) << describe(cc.a, cc.b);
  }
}

// --- boxes on a small canvas --------------------------------------------------------

std::vector<Point> outline(int x0, int y0, int x1, int y1) {
  // Both corners are included and must be given in rising order: with x1 below x0 or y1 below y0
  // the list is empty.
  std::vector<Point> points;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x)
      if (x == x0 || x == x1 || y == y0 || y == y1) points.push_back({x, y});
  return points;
}

// Lists each point once, so the size of the list is also the pixel count a fill has to return.
std::vector<Point> solid(int x0, int y0, int x1, int y1) {
  std::vector<Point> points;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) points.push_back({x, y});
  return points;
}

struct BoxCase {
  Point a, b;
  std::vector<Point> pixels;
};

// A box is clipped edge by edge, not shrunk to fit. (-2,-1)-(4,3) keeps x = 4 for rows 0 to 3 and
// y = 3 for columns 0 to 4, 8 pixels with the shared corner, and gets no new edge along x = 0 or y
// = 0.
TEST(RasterBox, OutlinesInAnyCornerOrderAndClips) {
  const std::vector<BoxCase> cases = {
      {{1, 1}, {5, 4}, outline(1, 1, 5, 4)},
      {{5, 4}, {1, 1}, outline(1, 1, 5, 4)},
      {{5, 1}, {1, 4}, outline(1, 1, 5, 4)},
      {{2, 3}, {2, 3}, {{2, 3}}},
      {{3, 2}, {6, 2}, solid(3, 2, 6, 2)},
      // The left and top edges are off the canvas; the other two remain.
      {{-2, -1}, {4, 3}, {{4, 0}, {4, 1}, {4, 2}, {0, 3}, {1, 3}, {2, 3}, {3, 3}, {4, 3}}},
      {{9, 1}, {12, 4}, {}},
  };
  for (const BoxCase& bc : cases) {
    Pixels actual(8, 6), expected(8, 6);
    for (Point p : bc.pixels) expected.set(p.x, p.y, ink);
    raster::box(actual.canvas(), bc.a, bc.b, ink);
    EXPECT_TRUE(same_pixels(actual, expected)) << describe(bc.a, bc.b);
  }
}

// A fill, unlike an outline, equals the fill of the clipped rectangle: (5,-3)-(20,1) becomes
// columns 5 to 7 of rows 0 and 1, 6 pixels. A box starting at column 8, the first one off, sets
// nothing and counts 0.
TEST(RasterFillBox, FillsEveryPixelBetweenTheCornersClipped) {
  const std::vector<BoxCase> cases = {
      {{1, 1}, {3, 4}, solid(1, 1, 3, 4)},
      {{3, 4}, {1, 1}, solid(1, 1, 3, 4)},
      {{3, 1}, {1, 4}, solid(1, 1, 3, 4)},
      {{6, 2}, {6, 2}, {{6, 2}}},
      {{5, -3}, {20, 1}, solid(5, 0, 7, 1)},
      {{-1, 2}, {8, 3}, solid(0, 2, 7, 3)},  // whole rows
      {{-9, -9}, {99, 99}, solid(0, 0, 7, 5)},
      {{8, 0}, {9, 5}, {}},
      {{0, -5}, {7, -1}, {}},
  };
  for (const BoxCase& bc : cases) {
    Pixels actual(8, 6), expected(8, 6);
    for (Point p : bc.pixels) expected.set(p.x, p.y, ink);
    const int count = raster::fill_box(actual.canvas(), bc.a, bc.b, ink);
    EXPECT_TRUE(same_pixels(actual, expected)) << describe(bc.a, bc.b);
    EXPECT_EQ(count, static_cast<int>(bc.pixels.size())) << describe(bc.a, bc.b);
  }
}

#ifndef NDEBUG
// Builds without NDEBUG stop at a row off the canvas instead of writing
// outside its memory; the clipping writes still skip such pixels quietly.
TEST(RasterCanvasDebugChecks, ARowOffTheCanvasStops) {
  Pixels p(8, 6);
  const Canvas c = p.canvas();
  // EXPECT_DEATH makes the call in a child process, so the stop does not end the test run.
  for (int y : {-1, 6, 1000}) EXPECT_DEATH(raster::row_of(c, y), "row off the canvas") << "row " << y;
  // Row 5 is the last valid one; at one byte a pixel and 8 pixels a row it starts at byte 40.
  EXPECT_EQ(raster::row_of(c, 5), p.bytes.data() + 5 * 8);
  EXPECT_EQ(raster::put_pixel(c, 3, 6, ink), 0);
  EXPECT_EQ(raster::put_span(c, 0, 7, -1, ink), 0);
  EXPECT_EQ(raster::get_pixel(c, 3, -1), -1);
}
#endif

// --- the console operations ----------------------------------------------------------

using ConsoleGraphics = testpix::ConsoleScreen;

TEST_F(ConsoleGraphics, DrawLineClipsTheScreenFrameCornerLines) {
  const std::vector<ClipCase> cases = {
      {{0, 350}, {19, 335}, {1, 349}, {19, 335}},
      {{640, 0}, {615, 14}, {639, 1}, {615, 14}},
      {{640, 350}, {615, 335}, {639, 349}, {615, 335}},
  };
  for (const ClipCase& cc : cases) {
    Pixels expected = start(ScreenMode::ega_640x350);
    // The expected line is drawn from ends already clipped, so the test fails if draw_line alters
    // the ends it was given before they are clipped.
    raster::line(expected.canvas(), cc.clipped_a, cc.clipped_b, 4);
    draw_line(cc.a, cc.b, 4);
    EXPECT_TRUE(screen_is(expected)) << describe(cc.a, cc.b);
    reset_console();
  }
}

TEST_F(ConsoleGraphics, DrawBoxOutlinesTheWholeScreen) {
  Pixels expected = start(ScreenMode::ega_640x350);
  for (Point p : outline(0, 0, 639, 349)) expected.set(p.x, p.y, 4);
  draw_box({0, 0}, {639, 349}, 4);
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleGraphics, FillBoxInBothModes) {
  Pixels expected = start(ScreenMode::cga_320x200);
  for (Point p : solid(310, 190, 319, 199)) expected.set(p.x, p.y, 3);
  // The corners come in reverse order and one is off the screen; the 10 by 10 pixels inside
  // remain.
  fill_box({330, 210}, {310, 190}, 3);
  EXPECT_TRUE(screen_is(expected));

  reset_console();
  // The picture is replaced along with the mode, as its size has to match the new screen.
  expected = start(ScreenMode::ega_640x350);
  for (Point p : solid(0, 0, 639, 349)) expected.set(p.x, p.y, 2);
  fill_box({639, 349}, {0, 0}, 2);
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleGraphics, GetPixelReadsTheIndexAndGivesMinusOneOffTheScreen) {
  start(ScreenMode::ega_640x350);
  set_pixel(Point{639, 349}, 12);
  set_pixel(Point{0, 0}, 0);
  EXPECT_EQ(get_pixel(639, 349), 12);
  EXPECT_EQ(get_pixel(0, 0), 0);
  // A pixel nobody drew still holds the sentinel that start() left there.
  EXPECT_EQ(get_pixel(1, 0), sentinel);
  // One step past the right, top, left and bottom edges, then far off in both directions; each
  // reads as -1 and raises no error.
  for (Point p : std::vector<Point>{{640, 0}, {0, -1}, {-1, 0}, {0, 350}, {-32768, 32767}})
    EXPECT_EQ(get_pixel(p.x, p.y), -1) << p.x << "," << p.y;

  reset_console();
  start(ScreenMode::cga_320x200);
  EXPECT_EQ(get_pixel(319, 199), sentinel);
  // The limits follow the current mode: column 320 and row 200 would be on the larger screen used
  // above.
  EXPECT_EQ(get_pixel(320, 0), -1);
  EXPECT_EQ(get_pixel(0, 200), -1);
}

struct PixelCase {
  PointF p;
  std::vector<Point> pixels;  // what it sets: one pixel, or none off the screen
};

TEST_F(ConsoleGraphics, SetPixelRoundsSinglePrecisionPointsHalvesToEven) {
  // Ties tell this rounding from half-up: 200.5 gives 200, not 201, while 201.5 gives 202. At the
  // edges -0.5 becomes 0 and is drawn, but 639.5 becomes 640 and is clipped. 1e20 does not fit an
  // int; round_coordinate pins it to 1,000,000,000, still off the screen.
  const std::vector<PixelCase> cases = {
      {{201.5f, 6.5f}, {{202, 6}}},     {{200.5f, 7.5f}, {{200, 8}}}, {{3.49f, 2.51f}, {{3, 3}}},
      {{-0.5f, 0.4f}, {{0, 0}}},        {{639.5f, 0.0f}, {}},  // 640: off the screen
      {{638.5f, 349.5f}, {}},                                  // 350: off the screen
      {{638.5f, 348.5f}, {{638, 348}}}, {{1e20f, -1e20f}, {}},
  };
  for (const PixelCase& pc : cases) {
    Pixels expected = start(ScreenMode::ega_640x350);
    for (Point p : pc.pixels) expected.set(p.x, p.y, 14);
    set_pixel(pc.p, 14);
    EXPECT_TRUE(screen_is(expected)) << pc.p.x << ", " << pc.p.y;
    reset_console();
  }
}

TEST_F(ConsoleGraphics, SetPixelWithIntegersClips) {
  Pixels expected = start(ScreenMode::ega_640x350);
  expected.set(5, 7, 1);
  set_pixel(Point{5, 7}, 1);
  set_pixel(Point{-1, 7}, 1);
  // x needs its own check: in a canvas stored row after row, column 640 of row 7 would otherwise
  // land on column 0 of row 8.
  set_pixel(Point{640, 7}, 1);
  set_pixel(Point{5, 350}, 1);
  EXPECT_TRUE(screen_is(expected));
}

// Passes only if the call throws ProgramFailure with this very text. A call that returns is
// recorded as a failure and the remaining cases still run; an exception of another type leaves the
// helper and fails the test.
void expect_illegal(const std::function<void()>& call, const std::string& what) {
  try {
    call();
    ADD_FAILURE() << what << ": no error";
  } catch (const ProgramFailure& failure) {
    // what() gives a C string, so the characters are compared; EXPECT_EQ would compare pointers.
    EXPECT_STREQ(failure.what(), "Illegal function call") << what;
  }
}

TEST_F(ConsoleGraphics, IllegalColoursAndTextModeStopTheProgram) {
  const std::vector<std::pair<std::string, std::function<void()>>> with_colour_16 = {
      {"set_pixel",
       [] {
         // The type has to be named: with bare braces the call would be ambiguous between the
         // Point and PointF overloads.
         set_pixel(Point{1, 1}, 16);
       }},
      {"set_pixel float",
       [] {
         set_pixel(PointF{1, 1}, 16);
       }},
      {"draw_line",
       [] {
         draw_line({0, 0}, {5, 5}, 16);
       }},
      {"draw_box",
       [] {
         draw_box({0, 0}, {5, 5}, 16);
       }},
      {"fill_box",
       [] {
         fill_box({0, 0}, {5, 5}, 16);
       }},
      {"negative",
       [] {
         fill_box({0, 0}, {5, 5}, -1);
       }},
  };
  for (const auto& [what, call] : with_colour_16) {
    const Pixels untouched = start(ScreenMode::ega_640x350);
    expect_illegal(call, what);
    // The colour is checked before the canvas is drawn on, so a refused call leaves no partial
    // shape behind.
    EXPECT_TRUE(screen_is(untouched)) << what;
    reset_console();
  }

  start(ScreenMode::cga_320x200);
  // Index 4 was drawn without error in the other mode, so the limit belongs to the mode and not to
  // the operation.
  expect_illegal([] { set_pixel(Point{1, 1}, 4); }, "cga set_pixel 4");
  expect_illegal([] { draw_line({0, 0}, {1, 1}, 4); }, "cga draw_line 4");
  set_pixel(Point{1, 1}, 3);  // the highest index is fine
  EXPECT_EQ(get_pixel(1, 1), 3);

  reset_console();  // the machine's text screen
  // Colour 1 is accepted in graphics modes, so here the refusal is due to the text screen alone.
  expect_illegal([] { set_pixel(Point{1, 1}, 1); }, "text set_pixel");
  // Reading has no colour to check; the error has to come from asking for the screen's canvas.
  expect_illegal([] { get_pixel(1, 1); }, "text get_pixel");
  expect_illegal([] { draw_line({0, 0}, {1, 1}, 1); }, "text draw_line");
  expect_illegal([] { draw_box({0, 0}, {1, 1}, 1); }, "text draw_box");
  expect_illegal([] { fill_box({0, 0}, {1, 1}, 1); }, "text fill_box");
}

}  // namespace
}  // namespace console
