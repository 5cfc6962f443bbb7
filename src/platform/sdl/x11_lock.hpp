// What the window needs of X11 itself, where it lives on an X server:
// switching the keyboard's real Caps Lock on, hearing that the server went
// away, and closing the window without a false alarm. Kept apart because
// the X11 headers define names that clash with ordinary code.
#pragma once

struct SDL_Window;

namespace sdl_x11 {

// Locks Caps Lock through XKB on the window's X display, leaving the other
// locks as they are; false when the window is not on X11 or it failed.
bool lock_caps(SDL_Window* window);

// Calls `on_loss` when the connection to the X server breaks (the server
// went away); the program then ends, as the X library insists.
void on_display_lost(void (*on_loss)());

// Installs the program's handler of X protocol errors; to be called before
// SDL opens the display, so that SDL hands the errors on to it. An error
// goes on to the handler found before (the X library's own prints it and
// ends the program) unless it is about a window that window_closing named.
void watch_errors();

// The window is about to be destroyed. SDL talks to the server on two
// connections: besides the window's own, a second one that only sends the
// window a wakeup message when an event arrives while SDL waits. Such a
// message may still be on its way when the window goes, and the server,
// which takes the two connections' requests in an order of its own, then
// answers it with BadWindow, read when SDL closes that connection. That
// answer says only that the message found no window to wake: it is dropped,
// and no other error is.
void window_closing(SDL_Window* window);
// The same for the window by its X id (what the SDL window is on X11).
void window_closing(unsigned long x_window);

}  // namespace sdl_x11
