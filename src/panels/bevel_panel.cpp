#include "panels/bevel_panel.hpp"

#include "console/shapes.hpp"

using namespace console;

namespace panels {

void draw_bevel_panel(const BevelPanel& panel) {
  draw_box(panel.inner_from, panel.inner_to, PanelOutline);
  draw_box(panel.outer_from, panel.outer_to, PanelOutline);
  for (const BevelLine& line : panel.corner_lines) draw_line(line.from, line.to, PanelOutline);
  fill_bevel_faces(panel, PanelLight, PanelDark);
}

void fill_bevel_faces(const BevelPanel& panel, ColorIndex top_left, ColorIndex right_bottom) {
  flood_fill(panel.seed_top, top_left, PanelOutline);
  flood_fill(panel.seed_left, top_left, PanelOutline);
  flood_fill(panel.seed_right, right_bottom, PanelOutline);
  flood_fill(panel.seed_bottom, right_bottom, PanelOutline);
}

void press_bevel_panel(const BevelPanel& panel) {
  // Only the first pass of each phase changes anything; the other passes
  // find their faces already in the colour and end at once, and so hold the
  // picture for a moment.
  for (int pass = 0; pass < PressPasses; ++pass) fill_bevel_faces(panel, PanelDark, PanelLight);
  for (int pass = 0; pass < PressPasses; ++pass) fill_bevel_faces(panel, PanelLight, PanelDark);
}

}  // namespace panels
