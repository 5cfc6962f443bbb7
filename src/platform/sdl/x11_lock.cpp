#include "platform/sdl/x11_lock.hpp"

#include <SDL.h>
#include <SDL_syswm.h>

#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
#include <X11/XKBlib.h>
#endif

namespace sdl_x11 {

#if defined(SDL_VIDEO_DRIVER_X11) && defined(MODELTEST_HAVE_X11)
namespace {

void (*display_lost)() = nullptr;

int lost_connection(Display*) {
  if (display_lost) display_lost();
  return 0;  // the X library ends the program after this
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
#else
  (void)on_loss;
#endif
}

}  // namespace sdl_x11
