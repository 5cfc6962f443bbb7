// What the desktop program's window shows besides the test: the results
// file a roster is shown from. Its title then names the file before the
// keyboard's layout.
#pragma once

#include <string>

namespace sdl_platform {

// `file` in UTF-8; empty for a run of the test, whose title names only the
// layout. Called before the window opens, or at any time after.
void set_window_subject(const std::string& file);

}  // namespace sdl_platform
