// What the window needs of X11 itself, where it lives on an X server:
// switching the keyboard's real Caps Lock on, and hearing that the server
// went away. Kept apart because the X11 headers define names that clash
// with ordinary code.
#pragma once

struct SDL_Window;

namespace sdl_x11 {

// Locks Caps Lock through XKB on the window's X display, leaving the other
// locks as they are; false when the window is not on X11 or it failed.
bool lock_caps(SDL_Window* window);

// Calls `on_loss` when the connection to the X server breaks (the server
// went away); the program then ends, as the X library insists.
void on_display_lost(void (*on_loss)());

}  // namespace sdl_x11
