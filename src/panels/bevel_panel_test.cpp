#include "panels/bevel_panel.hpp"

#include <gtest/gtest.h>

#include <string>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "title/title_scene.hpp"

using namespace console;
using namespace panels;
// The title's two panels, as the program draws them, beside the screen frame.
using title::MessagePanel;
using title::NamePanel;

namespace {

int pixel(int x, int y) { return raster::get_pixel(screen_canvas(), x, y); }

struct NamedPanel {
  const char* name;
  const BevelPanel* panel;
};
const NamedPanel all_panels[] = {
    {"screen frame", &ScreenFrame}, {"name panel", &NamePanel}, {"message panel", &MessagePanel}};

// The colours at the four seeds, top, left, right, bottom.
std::string face_colours(const BevelPanel& p) {
  return std::to_string(pixel(p.seed_top.x, p.seed_top.y)) + " " + std::to_string(pixel(p.seed_left.x, p.seed_left.y)) +
         " " + std::to_string(pixel(p.seed_right.x, p.seed_right.y)) + " " +
         std::to_string(pixel(p.seed_bottom.x, p.seed_bottom.y));
}

// Counts the pixels of each colour inside the box (x0, y0)-(x1, y1).
int count_colour(int colour, int x0, int y0, int x1, int y1) {
  int n = 0;
  for (int y = y0; y <= y1; ++y)
    for (int x = x0; x <= x1; ++x) n += pixel(x, y) == colour;
  return n;
}

class BevelPanelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    headless::begin("");
    set_screen_mode(ScreenMode::ega_640x350);
  }
};

TEST_F(BevelPanelTest, OutlinesAreRedAndFacesLightAtTopLeftDarkAtRightBottom) {
  for (const NamedPanel& np : all_panels) {
    SCOPED_TRACE(np.name);
    clear_screen();
    const BevelPanel& p = *np.panel;
    draw_bevel_panel(p);
    for (const Point corner : {p.inner_from, p.inner_to, p.outer_from, p.outer_to,
                               Point{p.inner_from.x, p.inner_to.y}, Point{p.outer_to.x, p.outer_from.y}})
      EXPECT_EQ(pixel(corner.x, corner.y), PanelOutline) << corner.x << "," << corner.y;
    EXPECT_EQ(face_colours(p), "15 15 8 8");
    // The faces are closed: no fill reached the inside of the panel.
    const int inside_x = (p.inner_from.x + p.inner_to.x) / 2;
    const int inside_y = (p.inner_from.y + p.inner_to.y) / 2;
    EXPECT_EQ(pixel(inside_x, inside_y), 0);
    EXPECT_EQ(count_colour(0, p.inner_from.x + 1, p.inner_from.y + 1, p.inner_to.x - 1, p.inner_to.y - 1),
              (p.inner_to.x - p.inner_from.x - 1) * (p.inner_to.y - p.inner_from.y - 1));
  }
}

TEST_F(BevelPanelTest, SmallPanelsDrawNothingOutsideTheirOuterRectangle) {
  for (const BevelPanel* p : {&NamePanel, &MessagePanel}) {
    clear_screen();
    draw_bevel_panel(*p);
    int outside = 0;
    for (int y = 0; y < 350; ++y)
      for (int x = 0; x < 640; ++x) {
        const bool in = x >= p->outer_from.x && x <= p->outer_to.x && y >= p->outer_from.y && y <= p->outer_to.y;
        if (!in && pixel(x, y) != 0) ++outside;
      }
    EXPECT_EQ(outside, 0);
  }
}

TEST_F(BevelPanelTest, ScreenFrameFacesFillTheWholeBandBetweenTheRectangles) {
  draw_bevel_panel(ScreenFrame);
  // Every pixel of the band is an outline, a light face or a dark face; the
  // clipped corner lines leave no gap through which a fill leaks.
  int light = 0, dark = 0, other = 0;
  for (int y = 0; y < 350; ++y)
    for (int x = 0; x < 640; ++x) {
      if (x > 20 && x < 615 && y > 15 && y < 335) continue;
      const int c = pixel(x, y);
      light += c == PanelLight;
      dark += c == PanelDark;
      other += c != PanelLight && c != PanelDark && c != PanelOutline;
    }
  EXPECT_EQ(other, 0);
  EXPECT_GT(light, 0);
  EXPECT_GT(dark, 0);
  EXPECT_EQ(pixel(5, 2), PanelLight);      // top face, near the top-left corner
  EXPECT_EQ(pixel(630, 340), PanelDark);   // the bottom-right corner is dark
  EXPECT_EQ(pixel(320, 175), 0);           // the inside is not filled
}

TEST_F(BevelPanelTest, OnePassOfThePressSwapsTheFacesAndThePressRestoresThem) {
  for (const NamedPanel& np : all_panels) {
    SCOPED_TRACE(np.name);
    clear_screen();
    draw_bevel_panel(*np.panel);
    fill_bevel_faces(*np.panel, PanelDark, PanelLight);
    EXPECT_EQ(face_colours(*np.panel), "8 8 15 15");
    fill_bevel_faces(*np.panel, PanelDark, PanelLight);  // a second pass changes nothing
    EXPECT_EQ(face_colours(*np.panel), "8 8 15 15");
    clear_screen();
    draw_bevel_panel(*np.panel);
    const Canvas c = screen_canvas();
    const std::string before(reinterpret_cast<const char*>(c.pixels), 640 * 350);
    press_bevel_panel(*np.panel);
    EXPECT_EQ(face_colours(*np.panel), "15 15 8 8");
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(c.pixels), 640 * 350) == before)
        << "the press left the picture changed";
  }
}

TEST_F(BevelPanelTest, PressFillsRunThroughAGapThatTextCutIntoTheOutline) {
  set_colors(14, 7);
  draw_bevel_panel(NamePanel);
  // The prompt with its "? " and 26 typed characters: the 26th character's
  // cell (column 67, pixels 528..535) covers the inner right edge x = 532
  // on pixel rows 56..69.
  locate(5, 17);
  print_text("Привет, как тебя зовут ? ABCDEFGHIJKLMNOPQRSTUVWXYZ"_cp, Ending::none);
  ASSERT_NE(pixel(532, 60), PanelOutline);
  ASSERT_EQ(pixel(532, 55), PanelOutline);
  press_bevel_panel(NamePanel);
  // The right face and the inside are one region now: the pressed phase
  // made it light, the raised phase dark, over the text and its blanks.
  const int inside = (532 - 110 - 1) * (72 - 55 - 1);
  EXPECT_EQ(count_colour(PanelDark, 111, 56, 531, 71), inside);
  EXPECT_EQ(face_colours(NamePanel), "15 15 8 8");
  // Outside the name panel nothing changed.
  EXPECT_EQ(pixel(103, 60), 0);
  EXPECT_EQ(pixel(538, 60), 0);
}

}  // namespace
