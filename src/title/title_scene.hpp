// The title screen of a turn: the bevelled frame, the name entry, the
// greeting with the rules, and the bevelled panels that press in and spring
// out again.
#pragma once

#include <array>

#include "console/graphics.hpp"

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

// The narrow panel in which the name is typed (text row 5).
inline constexpr BevelPanel NamePanel{
    {104, 50}, {537, 77}, {110, 55}, {532, 72},
    {{{{110, 55}, {104, 50}}, {{532, 72}, {537, 77}}, {{104, 77}, {110, 72}}, {{532, 55}, {537, 50}}}},
    {150, 53}, {107, 60}, {535, 60}, {340, 75}};

// The larger panel with the greeting and the rules (text rows 9 to 18).
inline constexpr BevelPanel MessagePanel{
    {84, 95}, {556, 270}, {90, 100}, {550, 265},
    {{{{90, 100}, {84, 95}}, {{550, 265}, {556, 270}}, {{84, 270}, {90, 265}}, {{550, 100}, {556, 95}}}},
    {200, 97}, {87, 200}, {554, 200}, {400, 267}};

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

// Draws the title screen, reads StudentName, greets the student, shows the
// rules and waits for the space bar.
void title_scene();
