#include "platform/sdl/x11_lock.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
#include <csignal>

#include <X11/XKBlib.h>
#include <X11/Xproto.h>
#endif

namespace sdl_x11 {

#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
namespace {

void (*display_lost)() = nullptr;

int lost_connection(Display*) {
  if (display_lost) display_lost();
  return 0;  // the X library ends the program after this
}

XErrorHandler previous_handler = nullptr;
bool watching = false;
Window closing_window = 0;  // the program's window, once it is being destroyed

// Drops the server's answer to a message sent to the window as it closes.
int protocol_error(Display* display, XErrorEvent* error) {
  if (closing_window != 0 && error->error_code == BadWindow && error->request_code == X_SendEvent &&
      error->resourceid == closing_window)
    return 0;
  return previous_handler ? previous_handler(display, error) : 0;
}

}  // namespace
#endif

bool lock_caps(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
  if (!window) return false;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* display = info.info.x11.display;
  if (!display) return false;
  if (!XkbLockModifiers(display, XkbUseCoreKbd, LockMask, LockMask)) return false;
  // Wait until the server has it, so the very next key is a capital.
  XSync(display, False);
  return true;
#else
  (void)window;
  return false;
#endif
}

void on_display_lost(void (*on_loss)()) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
  display_lost = on_loss;
  XSetIOErrorHandler(lost_connection);
  // A request written to a server that has just gone would otherwise end
  // the program by SIGPIPE before the X library sees the loss; ignored, the
  // write fails and the loss comes to lost_connection like any other.
  // Elsewhere it only makes a write into a closed pipe (stderr read by a
  // program that has ended) fail instead of ending this one.
  std::signal(SIGPIPE, SIG_IGN);
#else
  (void)on_loss;
#endif
}

void watch_errors() {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
  if (watching) return;
  watching = true;
  previous_handler = XSetErrorHandler(protocol_error);
#endif
}

void window_closing(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
  if (!window) return;
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  window_closing(info.info.x11.window);
#else
  (void)window;
#endif
}

void window_closing(unsigned long x_window) {
#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
  closing_window = x_window;
#else
  (void)x_window;
#endif
}

}  // namespace sdl_x11
