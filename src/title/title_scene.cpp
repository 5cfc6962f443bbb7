#include "title/title_scene.hpp"

#include <string>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/screen.hpp"
#include "console/shapes.hpp"
#include "run/run_values.hpp"

using namespace console;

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

namespace {

void ask_name() {
  draw_bevel_panel(NamePanel);
  locate(5, 17);
  StudentName = input_line("Привет, как тебя зовут "_cp, 12);
  press_bevel_panel(NamePanel);
}

void show_greeting_and_rules() {
  draw_bevel_panel(MessagePanel);
  set_colors(1);
  locate(9, 20);
  print_text("Будем знакомы, "_cp, Ending::none);
  print_text("                     !"_cp);
  set_colors(4);
  locate(9, 35);
  print_text(StudentName);
  set_colors(1);
  locate(11, 14);
  print_text("В проверочной работе необходимо выполнить 16 заданий."_cp);
  locate(13, 14);
  print_text("Нужный ответ выбери с помощью стрелки"_cp);
  locate(14, 14);
  print_text("и нажами клавишу ENTER."_cp);
  set_colors(4);
  locate(18, 30);
  print_text("Желаю успеха!"_cp);
}

}  // namespace

void title_scene() {
  set_colors(14, 7);
  draw_bevel_panel(ScreenFrame);
  flood_fill({120, 40}, 7, PanelOutline);
  ask_name();
  show_greeting_and_rules();
  wait_for_key(" ");
  press_bevel_panel(MessagePanel);
}
