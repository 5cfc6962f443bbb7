#include "console/shapes.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "console/errors.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "support/pixels.hpp"

namespace console {
namespace {

using testpix::Pixels;
using testpix::sentinel;
using testpix::same_pixels;

// A picture written as rows of hex digits, one a pixel ('.' is 0).
Pixels picture(const std::vector<std::string>& rows) {
  Pixels p(static_cast<int>(rows.at(0).size()), static_cast<int>(rows.size()), 0);
  for (int y = 0; y < p.height; ++y)
    for (int x = 0; x < p.width; ++x) {
      const char ch = rows[y].at(x);
      p.at(x, y) = ch == '.' ? 0 : static_cast<std::uint8_t>(std::stoi(std::string(1, ch), nullptr, 16));
    }
  return p;
}

// --- flood fill -------------------------------------------------------------------

constexpr std::uint8_t border = 4;
constexpr std::uint8_t fill = 0xF;

// Both versions of the fill: the one the processor gets, and the baseline.
struct FillVersion {
  const char* name;
  long (*fill)(Canvas, Point, std::uint8_t, std::uint8_t);
};

void PrintTo(const FillVersion& version, std::ostream* out) { *out << version.name; }

class RasterFloodFill : public ::testing::TestWithParam<FillVersion> {
 protected:
  static long flood(Canvas c, Point seed, std::uint8_t f, std::uint8_t b) {
    return GetParam().fill(c, seed, f, b);
  }
};

INSTANTIATE_TEST_SUITE_P(Versions, RasterFloodFill,
                         ::testing::Values(FillVersion{"best", raster::flood_fill},
                                           FillVersion{"baseline", raster::flood_fill_baseline}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FillCase {
  std::string name;
  std::vector<std::string> before;
  Point seed;
  std::vector<std::string> after;
};

TEST_P(RasterFloodFill, PaintsExactlyTheRegionTheRulesGive) {
  // clang-format off
  const std::vector<FillCase> cases = {
      {"seed on the border colour",
       {"....",
        ".44.",
        "...."}, {1, 1},
       {"....",
        ".44.",
        "...."}},
      {"empty canvas",
       {"....",
        "....",
        "...."}, {2, 1},
       {"ffff",
        "ffff",
        "ffff"}},
      {"inside a box",
       {"........",
        ".444444.",
        ".4....4.",
        ".4.12.4.",
        ".444444.",
        "........"}, {3, 2},
       {"........",
        ".444444.",
        ".4ffff4.",
        ".4ffff4.",
        ".444444.",
        "........"}},
      {"around a box, bounded by the canvas edges",
       {"........",
        ".444444.",
        ".4....4.",
        ".444444.",
        "3......."}, {7, 4},
       {"ffffffff",
        "f444444f",
        "f4....4f",
        "f444444f",
        "ffffffff"}},
      {"a diagonal border closes a region (no diagonal steps)",
       {"4.......",
        ".4......",
        "..4.....",
        "...4....",
        "....4...",
        ".....4.."}, {6, 1},
       {"4fffffff",
        ".4ffffff",
        "..4fffff",
        "...4ffff",
        "....4fff",
        ".....4ff"}},
      {"a row already in the fill colour ends the spread",
       {"........",
        "ffffffff",
        "........"}, {0, 0},
       {"ffffffff",
        "ffffffff",
        "........"}},
      {"a row partly in the fill colour is painted and passed",
       {"........",
        "fff.ffff",
        "........"}, {0, 0},
       {"ffffffff",
        "ffffffff",
        "ffffffff"}},
      {"the seed's run is explored even when it changes nothing",
       {"........",
        "ffffffff",
        "........"}, {3, 1},
       {"ffffffff",
        "ffffffff",
        "ffffffff"}},
      {"a pocket behind a run already in the fill colour stays unpainted",
       {"4......4",
        "4.4ff4.4",
        "4.4..4.4",
        "4.4444.4"}, {1, 0},
       {"4ffffff4",
        "4f4ff4f4",
        "4f4..4f4",
        "4f4444f4"}},
      {"a region blocked one way by such a run is reached around it",
       {"4.......",
        "4fff4...",
        "4...4...",
        "4...4...",
        "4......."}, {6, 0},
       {"4fffffff",
        "4fff4fff",
        "4fff4fff",
        "4fff4fff",
        "4fffffff"}},
      {"down one leg, along the bottom and up the other",
       {"4.44444.4",
        "4.4...4.4",
        "4.4...4.4",
        "4.44444.4",
        "4.......4",
        "444444444"}, {1, 0},
       {"4f44444f4",
        "4f4...4f4",
        "4f4...4f4",
        "4f44444f4",
        "4fffffff4",
        "444444444"}},
      {"a spiral",
       {"..........",
        ".44444444.",
        ".4......4.",
        ".4.4444.4.",
        ".4.4..4.4.",
        ".4.4.44.4.",
        ".4.4....4.",
        ".4.444444.",
        ".4........"}, {4, 4},
       {"ffffffffff",
        "f44444444f",
        "f4ffffff4f",
        "f4f4444f4f",
        "f4f4ff4f4f",
        "f4f4f44f4f",
        "f4f4ffff4f",
        "f4f444444f",
        "f4ffffffff"}},
  };
  // clang-format on

  for (const FillCase& fc : cases) {
    Pixels actual = picture(fc.before);
    const Pixels expected = picture(fc.after);
    flood(actual.canvas(), fc.seed, fill, border);
    EXPECT_TRUE(same_pixels(actual, expected)) << fc.name;
  }
}

TEST_P(RasterFloodFill, SeedOffTheCanvasDoesNothing) {
  for (Point seed : std::vector<Point>{{-1, 0}, {4, 0}, {0, -1}, {0, 3}, {-40000, 40000}}) {
    Pixels actual(4, 3, 0);
    const Pixels expected(4, 3, 0);
    EXPECT_EQ(flood(actual.canvas(), seed, fill, border), 0);
    EXPECT_TRUE(same_pixels(actual, expected)) << seed.x << "," << seed.y;
  }
}

TEST_P(RasterFloodFill, ALineDrawnAsTheRasteriserDrawsItClosesARegion) {
  // A shallow line steps diagonally between its runs; 4-connected filling
  // does not leak through those corners.
  Pixels canvas(12, 6, 0);
  raster::line(canvas.canvas(), {0, 5}, {11, 1}, border);
  const Pixels lined = canvas;
  flood(canvas.canvas(), {11, 5}, fill, border);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 12; ++x) {
      // Below the line: painted; the line and above it: unchanged.
      bool below = false;
      for (int yy = 0; yy < y; ++yy) below = below || lined.at(x, yy) == border;
      const std::uint8_t want = lined.at(x, y) == border ? border : below ? fill : 0;
      ASSERT_EQ(int(canvas.at(x, y)), int(want)) << "at " << x << "," << y;
    }
}

// The region as the rules define it when no pixel has the fill colour yet:
// the 4-connected pixels around the seed that are not the border colour.
Pixels reference_fill(Pixels p, Point seed) {
  if (p.at(seed.x, seed.y) == border) return p;
  std::vector<Point> todo{seed};
  p.at(seed.x, seed.y) = fill;
  while (!todo.empty()) {
    const Point q = todo.back();
    todo.pop_back();
    for (Point d : {Point{1, 0}, Point{-1, 0}, Point{0, 1}, Point{0, -1}}) {
      const Point n{q.x + d.x, q.y + d.y};
      if (n.x < 0 || n.y < 0 || n.x >= p.width || n.y >= p.height) continue;
      const std::uint8_t v = p.at(n.x, n.y);
      if (v == border || v == fill) continue;
      p.at(n.x, n.y) = fill;
      todo.push_back(n);
    }
  }
  return p;
}

TEST_P(RasterFloodFill, MatchesThePixelRegionOnRandomPictures) {
  std::mt19937 random(20240611);
  for (const double density : {0.1, 0.3, 0.4, 0.45, 0.55}) {
    for (int round = 0; round < 20; ++round) {
      Pixels p(48, 32, 0);
      std::bernoulli_distribution is_border(density);
      std::uniform_int_distribution<int> other(0, 3);
      for (auto& v : p.bytes) v = is_border(random) ? border : static_cast<std::uint8_t>(other(random));
      const Point seed{static_cast<int>(random() % 48), static_cast<int>(random() % 32)};
      const Pixels expected = reference_fill(p, seed);
      flood(p.canvas(), seed, fill, border);
      ASSERT_TRUE(same_pixels(p, expected)) << "density " << density << " round " << round;
    }
  }
}

TEST_P(RasterFloodFill, FillsAScreenSizedMazeWithoutRecursion) {
  // A serpentine corridor one pixel wide through the whole 640x350 screen:
  // every run leads to the next, the deepest walk a fill can be asked for.
  Pixels p(640, 350, 0);
  for (int x = 1; x < 640; x += 2) {
    for (int y = 0; y < 350; ++y) p.at(x, y) = border;
    p.at(x, (x / 2) % 2 == 0 ? 349 : 0) = 0;  // the gap alternates bottom and top
  }
  const Pixels expected = reference_fill(p, {0, 0});
  flood(p.canvas(), {0, 0}, fill, border);
  EXPECT_TRUE(same_pixels(p, expected));
}

TEST_P(RasterFloodFill, ASecondIdenticalFillChangesNothingAndEndsAtOnce) {
  Pixels p(640, 350, 0);
  raster::box(p.canvas(), {20, 15}, {615, 335}, border);
  const long first = flood(p.canvas(), {300, 200}, fill, border);
  const Pixels after_first = p;
  const long second = flood(p.canvas(), {300, 200}, fill, border);
  EXPECT_TRUE(same_pixels(p, after_first));
  // The region is 594 x 319 pixels; the repeat reads the seed's run and the
  // runs just above and below it, nothing more.
  const long seed_run = 615 - 20 - 1;
  EXPECT_GT(first, 594L * 319);
  EXPECT_LE(second, 3 * (seed_run + 2));
}

TEST_P(RasterFloodFill, EveryPixelOfALongRunDecidesWhetherItIsExplored) {
  // Three rows. The middle one has the fill colour except for one pixel at
  // `odd` (or none), and a border pixel at `wall`, which the bottom row has
  // too. Seeded in the top row, the fill explores only the middle run that
  // it changed, so only that side of the bottom row gets painted. The
  // canvas starts at every offset within a 32-byte block of memory, and the
  // memory around it must keep its values.
  constexpr std::uint8_t outside = 0xAB;
  std::vector<std::uint8_t> storage(3 * 640 + 128, outside);
  const std::size_t aligned = (64 - reinterpret_cast<std::uintptr_t>(storage.data()) % 64) % 64;
  for (const int width : {640, 333, 97}) {
    for (int offset = 0; offset < 32; ++offset) {
      for (const int wall : {1, width / 2, width - 2}) {
        for (const int odd : {-1, 0, 31, 32, 33, 127, 128, 129, 200, wall - 1, wall + 1, width - 1}) {
          if (odd >= width || odd == wall) continue;
          std::fill(storage.begin(), storage.end(), outside);
          Pixels p(width, 3, 0);
          for (int x = 0; x < width; ++x) p.at(x, 1) = fill;
          p.at(wall, 1) = border;
          p.at(wall, 2) = border;
          if (odd >= 0) p.at(odd, 1) = 2;
          Pixels expected = p;
          for (int x = 0; x < width; ++x) {
            expected.at(x, 0) = fill;
            if (x != wall) expected.at(x, 1) = fill;
            if (odd >= 0 && x != wall && (x < wall) == (odd < wall)) expected.at(x, 2) = fill;
          }
          std::uint8_t* memory = storage.data() + aligned + offset;
          std::copy(p.bytes.begin(), p.bytes.end(), memory);
          flood({memory, width, 3}, {width - 1, 0}, fill, border);
          const std::string where = "width " + std::to_string(width) + " offset " + std::to_string(offset) +
                                    " wall " + std::to_string(wall) + " odd " + std::to_string(odd);
          ASSERT_TRUE(same_pixels(memory, expected.bytes.data(), width, 3)) << where;
          for (std::size_t i = 0; i < storage.size(); ++i) {
            const bool inside = i >= aligned + offset && i < aligned + offset + p.bytes.size();
            if (!inside) {
              ASSERT_EQ(int(storage[i]), int(outside)) << where << " byte " << i;
            }
          }
        }
      }
    }
  }
}

TEST_P(RasterFloodFill, FillColourEqualToTheBorderColourStillEnds) {
  Pixels p = picture({"........", "..4.....", "........"});
  flood(p.canvas(), {0, 0}, border, border);
  // The seed's run turns into border pixels, and so does every run reached
  // from it; each pixel changes at most once.
  EXPECT_TRUE(same_pixels(p, picture({"44444444", "44444444", "44444444"})));
}

// --- circles ------------------------------------------------------------------------

struct Offset {
  int dx;
  int dy;
};

Pixels with_points(int w, int h, Point centre, const std::vector<Offset>& offsets, std::uint8_t c) {
  Pixels p(w, h);
  for (Offset o : offsets) {
    const int x = centre.x + o.dx, y = centre.y + o.dy;
    if (x >= 0 && y >= 0 && x < w && y < h) p.at(x, y) = c;
  }
  return p;
}

// Every sign combination of the given offsets.
std::vector<Offset> mirrored(const std::vector<Offset>& quarter) {
  std::vector<Offset> all;
  for (Offset o : quarter)
    for (int sx : {1, -1})
      for (int sy : {1, -1}) all.push_back({sx * o.dx, sy * o.dy});
  return all;
}

struct CircleCase {
  std::string name;
  raster::Ellipse shape;
  Point centre;
  std::vector<Offset> offsets;
};

TEST(RasterCircle, SetsTheMidpointOutline) {
  const std::vector<CircleCase> cases = {
      {"radius 3, aspect 187/256",
       {3, 187, false},
       {8, 8},
       mirrored({{3, 0}, {0, 2}, {3, 1}, {1, 2}, {2, 1}})},
      {"radius 5, round",
       {5, 256, false},
       {8, 8},
       mirrored({{0, 5}, {5, 0}, {1, 5}, {5, 1}, {2, 5}, {5, 2}, {3, 4}, {4, 3}})},
      // Radius 3 as the vertical radius, the horizontal one scaled by 128/256.
      {"radius 3 vertical, aspect 128/256",
       {3, 128, true},
       {8, 8},
       mirrored({{2, 0}, {0, 3}, {2, 1}, {1, 3}, {1, 2}})},
      {"radius 0", {0, 187, false}, {4, 5}, {{0, 0}}},
      {"clipped at the corner", {3, 187, false}, {0, 0}, mirrored({{3, 0}, {0, 2}, {3, 1}, {1, 2}, {2, 1}})},
  };
  for (const CircleCase& cc : cases) {
    Pixels actual(17, 17);
    const Pixels expected = with_points(17, 17, cc.centre, cc.offsets, 10);
    raster::circle(actual.canvas(), cc.centre, cc.shape, 10);
    EXPECT_TRUE(same_pixels(actual, expected)) << cc.name;
  }
}

TEST(RasterCircle, AnglesBecomeOutlinePositions) {
  struct Case {
    float angle;
    int radius;
    int position;
  };
  // Radius 5: n = 4, so the quarters start at 0, 8, 16, 24 and end at 32.
  const std::vector<Case> cases = {
      {0.0f, 5, 0},
      {0.5f, 5, 2},
      {-0.5f, 5, 2},
      {0.78f, 5, 4},
      {0.8f, 5, 5},
      {1.0f, 5, 5},
      {1.5707964f, 5, 8},
      {2.0f, 5, 10},
      {2.5f, 5, 13},
      {3.1415927f, 5, 16},
      {4.0f, 5, 21},
      {4.712389f, 5, 24},
      {5.5f, 5, 28},
      {6.0f, 5, 31},
      {6.2831855f, 5, 32},
      {1.5707964f, 3, 4},
      {3.1415927f, 100, 8 * 71 / 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(raster::angle_position(c.angle, c.radius), c.position) << c.angle << " r " << c.radius;
  EXPECT_EQ(raster::eighth_length(5), 4);
  EXPECT_EQ(raster::eighth_length(3), 2);
  EXPECT_EQ(raster::eighth_length(100), 71);
  // 2378 * 0.7071068 is 1681.5 in single precision: the half goes to even.
  EXPECT_EQ(raster::eighth_length(2378), 1682);
  EXPECT_EQ(raster::last_position(5), 32);
}

// For larger radii: the first eighth of a midpoint outline is, for x = 0, 1,
// ... up to the diagonal, the point (x, y) with y the integer nearest to
// sqrt(r*r - x*x); the rest are its mirror images, with the coordinate
// along the scaled axis scaled (v*a/256 to the nearest, halves up).
TEST(RasterCircle, LargeOutlinesTakeTheNearestPointsOfTheCircle) {
  struct Case {
    int radius;
    int aspect;
    bool vertical_radius;
  };
  std::vector<Case> cases = {{100, 256, false}, {199, 256, false}, {100, 187, false}, {61, 213, true},
                             {150, 77, false}};
  for (int r = 1; r <= 40; ++r) cases.push_back({r, 256, false});
  for (const Case& cc : cases) {
    const int size = 2 * cc.radius + 3;
    const Point centre{cc.radius + 1, cc.radius + 1};
    const auto scaled = [&](int v) { return (v * cc.aspect + 128) / 256; };
    std::vector<Offset> eighth;
    for (int x = 0;; ++x) {
      const int y = static_cast<int>(std::lround(std::sqrt(double(cc.radius) * cc.radius - double(x) * x)));
      eighth.push_back({x, y});
      if (x >= y) break;
    }
    std::vector<Offset> quarter;
    for (Offset o : eighth)
      for (Offset q : {Offset{o.dx, o.dy}, Offset{o.dy, o.dx}})
        quarter.push_back(cc.vertical_radius ? Offset{scaled(q.dx), q.dy} : Offset{q.dx, scaled(q.dy)});
    Pixels actual(size, size);
    raster::circle(actual.canvas(), centre, {cc.radius, cc.aspect, cc.vertical_radius}, 10);
    EXPECT_TRUE(same_pixels(actual, with_points(size, size, centre, mirrored(quarter), 10)))
        << "radius " << cc.radius << ", aspect " << cc.aspect << (cc.vertical_radius ? " vertical" : "");
  }
}

// One outline position at a time, all the way round: an arc from p to p
// sets exactly the outline points at position p. The first quarter is given
// by hand; the others are its mirror images (the second mirrored left to
// right and counted backwards, and so on), since the outline runs
// counter-clockwise from the rightmost point with y growing down the screen.
struct Positioned {
  int position;
  Offset offset;
};

struct SweepCase {
  std::string name;
  raster::Ellipse shape;
  std::vector<Positioned> first_quarter;  // positions 0 .. 2n, y up the screen negative
};

std::vector<Positioned> whole_outline_of(const std::vector<Positioned>& quarter, int n) {
  std::vector<Positioned> all;
  for (const Positioned& q : quarter) {
    const int dx = q.offset.dx, dy = q.offset.dy;
    all.push_back({q.position, {dx, dy}});
    all.push_back({4 * n - q.position, {-dx, dy}});
    all.push_back({4 * n + q.position, {-dx, -dy}});
    all.push_back({8 * n - q.position, {dx, -dy}});
  }
  return all;
}

TEST(RasterCircle, ArcOfOnePositionSetsThatPointInEveryEighth) {
  const std::vector<SweepCase> cases = {
      {"radius 5, round",
       {5, 256, false},
       {{0, {5, 0}}, {1, {5, -1}}, {2, {5, -2}}, {3, {4, -3}}, {4, {4, -3}}, {4, {3, -4}},
        {5, {3, -4}}, {6, {2, -5}}, {7, {1, -5}}, {8, {0, -5}}}},
      // The vertical radius is 5; the horizontal one is scaled by 128/256.
      {"radius 5 vertical, aspect 128/256",
       {5, 128, true},
       {{0, {3, 0}}, {1, {3, -1}}, {2, {3, -2}}, {3, {2, -3}}, {4, {2, -4}}, {4, {2, -3}},
        {5, {2, -4}}, {6, {1, -5}}, {7, {1, -5}}, {8, {0, -5}}}},
      // The horizontal radius is 5; the vertical one is scaled by 128/256.
      {"radius 5, aspect 128/256",
       {5, 128, false},
       {{0, {5, 0}}, {1, {5, -1}}, {2, {5, -1}}, {3, {4, -2}}, {4, {3, -2}}, {4, {4, -2}},
        {5, {3, -2}}, {6, {2, -3}}, {7, {1, -3}}, {8, {0, -3}}}},
  };
  const Point centre{8, 8};
  for (const SweepCase& sc : cases) {
    const int n = raster::eighth_length(sc.shape.radius);
    ASSERT_EQ(raster::last_position(sc.shape.radius), 8 * n) << sc.name;
    const std::vector<Positioned> outline = whole_outline_of(sc.first_quarter, n);
    for (int p = 0; p <= 8 * n; ++p) {
      std::vector<Offset> at_p;
      for (const Positioned& o : outline)
        if (o.position == p) at_p.push_back(o.offset);
      ASSERT_FALSE(at_p.empty()) << sc.name << ", position " << p;
      Pixels actual(17, 17);
      const raster::Arc arc{p, p, false, false};
      raster::circle(actual.canvas(), centre, sc.shape, 10, &arc);
      EXPECT_TRUE(same_pixels(actual, with_points(17, 17, centre, at_p, 10))) << sc.name << ", position " << p;
    }
  }
}

// --- the console operations -------------------------------------------------------

using ConsoleShapes = testpix::ConsoleScreen;

TEST_F(ConsoleShapes, DefaultCircleOf640x350IsExactlyItsSixteenPixels) {
  Pixels expected = start(ScreenMode::ega_640x350);
  for (Offset o : mirrored({{3, 0}, {0, 2}, {3, 1}, {1, 2}, {2, 1}})) expected.at(100 + o.dx, 50 + o.dy) = 10;
  draw_circle(Point{100, 50}, 3, 10);
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleShapes, RadiusZeroSetsTheCentreOnly) {
  Pixels expected = start(ScreenMode::cga_320x200);
  expected.at(160, 100) = 3;
  draw_circle(Point{160, 100}, 0, 3, {.aspect = 0.3f});
  draw_circle(Point{160, 100}, 0.5f, 3);  // rounds to 0 (half to even)
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleShapes, AspectScalesTheOtherRadiusIn256ths) {
  // Radius 10 with aspect 0.3 in the 320x200 mode: the factor is 77, so each
  // vertical offset v becomes (77 v + 128) / 256. The midpoint steps (X, Y)
  // with their scaled values:
  struct Step {
    int x, y, sx, sy;
  };
  const std::vector<Step> steps = {{0, 10, 0, 3}, {1, 10, 0, 3}, {2, 10, 1, 3}, {3, 10, 1, 3},
                                   {4, 9, 1, 3},  {5, 9, 2, 3},  {6, 8, 2, 2},  {7, 7, 2, 2}};
  std::vector<Offset> quarter;
  for (const Step& s : steps) {
    quarter.push_back({s.y, s.sx});
    quarter.push_back({s.x, s.sy});
  }
  Pixels expected = start(ScreenMode::cga_320x200);
  for (Offset o : mirrored(quarter)) expected.at(160 + o.dx, 100 + o.dy) = 3;
  draw_circle(Point{160, 100}, 10, 3, {.aspect = 0.3f});
  EXPECT_TRUE(screen_is(expected));

  // The default aspect of this mode is 213/256: radius 3 gives the offsets
  // (3, 0), (0, 2), (3, 1), (1, 2), (2, 2).
  expected = start(ScreenMode::cga_320x200);
  for (Offset o : mirrored({{3, 0}, {0, 2}, {3, 1}, {1, 2}, {2, 2}})) expected.at(50 + o.dx, 50 + o.dy) = 1;
  draw_circle(Point{50, 50}, 3, 1);
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleShapes, AspectAboveOneMakesTheRadiusVertical) {
  Pixels expected = start(ScreenMode::ega_640x350);
  for (Offset o : mirrored({{2, 0}, {0, 3}, {2, 1}, {1, 3}, {1, 2}})) expected.at(30 + o.dx, 30 + o.dy) = 2;
  for (Offset o : mirrored({{0, 5}, {5, 0}, {1, 5}, {5, 1}, {2, 5}, {5, 2}, {3, 4}, {4, 3}}))
    expected.at(60 + o.dx, 30 + o.dy) = 2;
  draw_circle(Point{30, 30}, 3, 2, {.aspect = 2.0f});
  draw_circle(Point{60, 30}, 5, 2, {.aspect = 1.0f});
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleShapes, SinglePrecisionCentreRoundsHalvesToEven) {
  Pixels expected = start(ScreenMode::ega_640x350);
  for (Offset o : mirrored({{3, 0}, {0, 2}, {3, 1}, {1, 2}, {2, 1}})) expected.at(202 + o.dx, 6 + o.dy) = 10;
  draw_circle(PointF{201.5f, 6.5f}, 3, 10);
  EXPECT_TRUE(screen_is(expected));
}

// Radius 5, aspect 1 around (20, 20): the outline points with their positions
// (n = 4) in the upper half, enough for the arcs below.
//   position: 0 (5,0)  1 (5,-1)  2 (5,-2)  3,4 (4,-3)  4,5 (3,-4)  6 (2,-5)
//             7 (1,-5)  8 (0,-5)  9 (-1,-5)  10 (-2,-5)  11 (-3,-4) ...
const std::vector<Offset> round_5 =
    mirrored({{0, 5}, {5, 0}, {1, 5}, {5, 1}, {2, 5}, {5, 2}, {3, 4}, {4, 3}});

std::vector<Offset> without(std::vector<Offset> all, const std::vector<Offset>& gone) {
  std::erase_if(all, [&](Offset o) {
    for (Offset g : gone)
      if (g.dx == o.dx && g.dy == o.dy) return true;
    return false;
  });
  return all;
}

std::vector<Offset> joined(std::vector<Offset> a, const std::vector<Offset>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct ArcCase {
  std::string name;
  CircleOptions options;
  std::vector<Offset> offsets;
};

TEST_F(ConsoleShapes, ArcsFollowTheOutlinePositions) {
  const std::vector<ArcCase> cases = {
      {"0.5 to 2.0 (positions 2 to 10)",
       {.start_angle = 0.5f, .end_angle = 2.0f},
       {{5, -2}, {4, -3}, {3, -4}, {2, -5}, {1, -5}, {0, -5}, {-1, -5}, {-2, -5}}},
      {"wedge -0.5 to -2.0: the arc and two radius lines",
       {.start_angle = -0.5f, .end_angle = -2.0f},
       {{5, -2},
        {4, -3},
        {3, -4},
        {2, -5},
        {1, -5},
        {0, -5},
        {-1, -5},
        {-2, -5},
        {0, 0},
        {1, -1},
        {2, -1},
        {3, -1},
        {4, -2},  // to (5, -2)
        {-1, -4},
        {-1, -3},
        {-1, -2},
        {0, -1}}},  // to (-2, -5)
      {"2.0 to 0.5 runs through angle 0",
       {.start_angle = 2.0f, .end_angle = 0.5f},
       without(round_5, {{4, -3}, {3, -4}, {2, -5}, {1, -5}, {0, -5}, {-1, -5}})},
      {"start only: to the end of the outline",
       {.start_angle = 2.0f},
       without(round_5, {{5, -1}, {5, -2}, {4, -3}, {3, -4}, {2, -5}, {1, -5}, {0, -5}, {-1, -5}})},
      {"end only: from position 0", {.end_angle = 0.5f}, {{5, 0}, {5, -1}, {5, -2}}},
      {"negative start only adds its radius line",
       {.start_angle = -2.0f},
       joined(without(round_5, {{5, -1}, {5, -2}, {4, -3}, {3, -4}, {2, -5}, {1, -5}, {0, -5}, {-1, -5}}),
              std::vector<Offset>{{0, 0}, {-1, -4}, {-1, -3}, {-1, -2}, {0, -1}})},
      {"the whole outline from 0 to 2 pi", {.start_angle = 0.0f, .end_angle = 6.2831855f}, round_5},
  };
  for (const ArcCase& ac : cases) {
    Pixels expected = start(ScreenMode::ega_640x350);
    for (Offset o : ac.offsets) expected.at(20 + o.dx, 20 + o.dy) = 14;
    CircleOptions options = ac.options;
    options.aspect = 1.0f;
    draw_circle(Point{20, 20}, 5, 14, options);
    EXPECT_TRUE(screen_is(expected)) << ac.name;
    reset_console();
  }
}

TEST_F(ConsoleShapes, QuarterArcWithTheDefaultAspect) {
  // Radius 3, aspect 187: n = 2, the first quarter is positions 0 to 4.
  Pixels expected = start(ScreenMode::ega_640x350);
  for (Offset o : std::vector<Offset>{{3, 0}, {3, -1}, {2, -1}, {1, -2}, {0, -2}})
    expected.at(50 + o.dx, 50 + o.dy) = 13;
  draw_circle(Point{50, 50}, 3, 13, {.start_angle = 0.0f, .end_angle = 1.5707964f});
  EXPECT_TRUE(screen_is(expected));
}

TEST_F(ConsoleShapes, FloodFillSeededOnTheBorderOrRepeatedChangesNothing) {
  start(ScreenMode::ega_640x350);
  draw_box({20, 15}, {615, 335}, 4);
  const Pixels boxed = screen_now();
  flood_fill({20, 100}, 15, 4);  // on the border colour
  EXPECT_TRUE(screen_is(boxed));

  flood_fill({300, 200}, 15, 4);
  Pixels filled = boxed;
  for (int y = 16; y <= 334; ++y)
    for (int x = 21; x <= 614; ++x) filled.at(x, y) = 15;
  EXPECT_TRUE(screen_is(filled));
  flood_fill({300, 200}, 15, 4);
  EXPECT_TRUE(screen_is(filled));

  flood_fill({640, 200}, 1, 4);  // off the screen
  flood_fill({5, -1}, 1, 4);
  EXPECT_TRUE(screen_is(filled));
}

TEST_F(ConsoleShapes, FloodFillInTheScreenFrameFaces) {
  // The screen frame's corner lines, clipped at the screen edges, close its
  // four faces: filling the top face leaves the left and right faces alone.
  start(ScreenMode::ega_640x350);
  fill_box({0, 0}, {639, 349}, 0);
  draw_box({20, 15}, {615, 335}, 4);
  draw_box({0, 0}, {639, 349}, 4);
  draw_line({0, 0}, {20, 15}, 4);
  draw_line({0, 350}, {19, 335}, 4);
  draw_line({640, 0}, {615, 14}, 4);
  draw_line({640, 350}, {615, 335}, 4);
  Pixels expected = screen_now();
  flood_fill({12, 5}, 15, 4);
  // The top face: the pixels above the inner box's top edge, between the two
  // upper corner lines.
  const Pixels after = screen_now();
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x)
      if (after.at(x, y) != expected.at(x, y)) {
        ASSERT_EQ(int(after.at(x, y)), 15);
        ASSERT_TRUE(y >= 1 && y <= 14 && x >= 1 && x <= 638) << x << "," << y;
      }
  EXPECT_EQ(int(after.at(12, 5)), 15);
  EXPECT_EQ(int(after.at(8, 20)), 0);    // the left face
  EXPECT_EQ(int(after.at(625, 30)), 0);  // the right face
  EXPECT_EQ(int(after.at(320, 8)), 15);
}

void expect_failure(const std::function<void()>& call, const std::string& message, const std::string& what) {
  try {
    call();
    ADD_FAILURE() << what << ": no error";
  } catch (const ProgramFailure& failure) {
    EXPECT_EQ(std::string(failure.what()), message) << what;
  }
}

TEST_F(ConsoleShapes, InvalidArgumentsStopTheProgram) {
  const std::string illegal = "Illegal function call";
  const std::vector<std::tuple<std::string, std::function<void()>, std::string>> cases = {
      {"negative radius",
       [] {
         draw_circle(Point{10, 10}, -1, 1);
       },
       illegal},
      {"small negative radius",
       [] {
         draw_circle(Point{10, 10}, -0.25f, 1);
       },
       illegal},
      {"colour 16",
       [] {
         draw_circle(Point{10, 10}, 3, 16);
       },
       illegal},
      {"start beyond 2 pi",
       [] {
         draw_circle(Point{10, 10}, 3, 1, {.start_angle = 6.2831860f});
       },
       illegal},
      {"end below -2 pi",
       [] {
         draw_circle(Point{10, 10}, 3, 1, {.end_angle = -6.3f});
       },
       illegal},
      {"radius 32767.5 rounds to 32768",
       [] {
         draw_circle(Point{10, 10}, 32767.5f, 1);
       },
       "Overflow"},
      {"radius 1e9",
       [] {
         draw_circle(Point{10, 10}, 1e9f, 1);
       },
       "Overflow"},
      {"fill colour 16",
       [] {
         flood_fill({10, 10}, 16, 4);
       },
       illegal},
      {"border colour 16",
       [] {
         flood_fill({10, 10}, 1, 16);
       },
       illegal},
  };
  for (const auto& [what, call, message] : cases) {
    const Pixels untouched = start(ScreenMode::ega_640x350);
    expect_failure(call, message, what);
    EXPECT_TRUE(screen_is(untouched)) << what;
    reset_console();
  }

  start(ScreenMode::ega_640x350);
  draw_circle(Point{10, 10}, 3, 1,
              {.start_angle = -6.2831855f, .end_angle = 6.2831855f});  // 2 pi itself is fine
  draw_circle(Point{10, 10}, 32767.4f, 1);                             // fits
  reset_console();

  start(ScreenMode::cga_320x200);
  expect_failure([] { draw_circle(Point{10, 10}, 3, 4); }, illegal, "cga colour 4");
  expect_failure([] { flood_fill({10, 10}, 4, 1); }, illegal, "cga fill colour 4");

  reset_console();  // the machine's text screen
  expect_failure([] { draw_circle(Point{10, 10}, 3, 1); }, illegal, "text draw_circle");
  expect_failure([] { flood_fill({10, 10}, 1, 4); }, illegal, "text flood_fill");
}

}  // namespace
}  // namespace console
