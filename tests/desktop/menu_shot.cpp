// The classroom server's window as the headless platform draws it, for the
// window tests to compare the real window with.
//   classroom-menu-shot LINES DIR NAME [--second] [--asking]
// LINES: UTF-8, the heading on its first line, then one line a line; a
// line that begins with "! " is a notice. Writes DIR/NAME.png.
#include <cstdio>
#include <fstream>
#include <string>

#include "classroom/window/menu_screen.hpp"
#include "console/platform.hpp"
#include "console/session.hpp"
#include "platform/headless/headless.hpp"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: classroom-menu-shot LINES DIR NAME [--second] [--asking]\n");
    return 2;
  }
  menu_window::Screen screen;
  for (int i = 4; i < argc; ++i) {
    const std::string flag = argv[i];
    if (flag == "--second") {
      screen.server_running = false;
    } else if (flag == "--asking") {
      screen.asking = true;
    } else {
      std::fprintf(stderr, "classroom-menu-shot: unknown flag %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in || !std::getline(in, screen.heading)) {
    std::fprintf(stderr, "classroom-menu-shot: cannot read %s\n", argv[1]);
    return 2;
  }
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("! ", 0) == 0) screen.notices.push_back(line.substr(2));
    else screen.lines.push_back(line);
  }
  headless::Options options;
  options.shots_dir = argv[2];
  headless::load_script("shot " + std::string(argv[3]) + "\n", options);
  console::Session session;
  menu_window::draw(screen);
  // The shot is taken while the screen waits for a key.
  platform::wait_event(platform::forever, true);
  return headless::shots().size() == 1 ? 0 : 1;
}
