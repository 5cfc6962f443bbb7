// The screen of the classroom server's own window (a start from the menu):
// what the start said (the class folder, the students' addresses, the
// teacher's page and code), the notices that came later, and the keys.
// Drawn with the console's text on its 640x350 screen, so that the window
// and a headless shot of it are the same picture.
#pragma once

#include <string>
#include <vector>

namespace menu_window {

struct Screen {
  std::string heading;               // UTF-8: the first row
  std::vector<std::string> lines;    // UTF-8, one a line, in the order printed
  std::vector<std::string> notices;  // UTF-8: what came after the start (a failed browser)
  bool server_running = true;        // false: no server of this start to stop (Esc closes the window)
  bool asking = false;               // the question whether to stop the server is shown
};

// The rows the lines and notices have between the heading and the keys.
inline constexpr int text_rows = 19;
// The characters a row holds (a longer line goes on in the next row).
inline constexpr int row_width = 79;

// Draws `screen` on the console's screen (in its 640x350 mode) and shows it.
void draw(const Screen& screen);

// The rows `screen` shows between the heading and the keys, in CP866: its
// lines and then its notices, each cut into rows; when they do not fit,
// the oldest notices give way.
std::vector<std::string> text_rows_of(const Screen& screen);

}  // namespace menu_window
