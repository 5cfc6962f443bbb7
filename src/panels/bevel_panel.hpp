// A raised bevelled panel: two rectangles, the lines that join them at the
// corners, and four faces filled light (top, left) and dark (right, bottom).
// The title screen and the roster are drawn from these.
#pragma once

#include <array>

#include "console/graphics.hpp"

namespace panels {

// The geometry of one raised panel, in pixels of the 640x350 mode: two
// rectangles (each by two opposite corners), the four lines that join them
// at the corners, and a seed point inside each of the four faces.
struct BevelLine {
  console::Point from;
  console::Point to;
};

struct BevelPanel {
  console::Point outer_from, outer_to;
  console::Point inner_from, inner_to;
  std::array<BevelLine, 4> corner_lines;
  console::Point seed_top, seed_left, seed_right, seed_bottom;
};

// Colours of a panel: outlines (and the border of every fill), light faces,
// dark faces.
inline constexpr console::ColorIndex PanelOutline = 4;
inline constexpr console::ColorIndex PanelLight = 15;
inline constexpr console::ColorIndex PanelDark = 8;

// The full-screen frame, shared with the roster screen. Three of its corner
// lines start just off the screen and are clipped.
inline constexpr BevelPanel ScreenFrame{
    {0, 0}, {639, 349}, {20, 15}, {615, 335},
    {{{{0, 0}, {20, 15}}, {{0, 350}, {19, 335}}, {{640, 0}, {615, 14}}, {{640, 350}, {615, 335}}}},
    {12, 5}, {8, 20}, {625, 30}, {300, 345}};

// Outlines, corner lines, then the faces: top and left light, right and
// bottom dark.
void draw_bevel_panel(const BevelPanel& panel);

// One pass of four fills over the faces, in the order top, left, right,
// bottom, each bounded by the outline colour.
void fill_bevel_faces(const BevelPanel& panel, console::ColorIndex top_left, console::ColorIndex right_bottom);

// The panel pressed in for 150 passes (light and dark swapped), then raised
// again for 150 passes. No delay of its own: the passes take their time.
inline constexpr int PressPasses = 150;
void press_bevel_panel(const BevelPanel& panel);

}  // namespace panels
