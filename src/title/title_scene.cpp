/*
 * Runs the title screen as one blocking sequence: the typed name is reported as progress, printed
 * in the greeting, and returned once space is pressed.
 */
#include "title/title_scene.hpp"

#include <string>

#include "console/cp866.hpp"
#include "console/keyboard.hpp"
#include "console/platform.hpp"
#include "console/screen.hpp"
#include "console/shapes.hpp"

using namespace console;
using namespace panels;

namespace title {

namespace {

std::string ask_name() {
  draw_bevel_panel(NamePanel);
  locate(5, 17);
  platform::awaiting(platform::Awaiting::name);
  std::string name = input_line("Привет, как тебя зовут "_cp, 12);
  press_bevel_panel(NamePanel);
  return name;
}

void show_greeting_and_rules(const std::string& name) {
  draw_bevel_panel(MessagePanel);
  set_colors(1);
  locate(9, 20);
  print_text("Будем знакомы, "_cp, Ending::none);
  print_text("                     !"_cp);
  set_colors(4);
  // The 15 characters printed from column 20 end just before column 35, so the name overwrites the
  // blanks; its 12 characters reach column 46, short of the exclamation mark.
  locate(9, 35);
  print_text(name);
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

std::string title_scene() {
  set_colors(14, 7);
  draw_bevel_panel(ScreenFrame);
  // The fill stops at PanelOutline, so the frame must be drawn first to bound it.
  flood_fill({120, 40}, 7, PanelOutline);
  std::string name = ask_name();
  platform::progress(platform::Stage::name_entered, 0, name);
  show_greeting_and_rules(name);
  // Announced before wait_for_key, which blocks until the key comes.
  platform::awaiting(platform::Awaiting::space);
  wait_for_key(" ");
  press_bevel_panel(MessagePanel);
  return name;
}

}  // namespace title
