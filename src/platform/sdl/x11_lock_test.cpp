/*
 * Feeds made-up X errors straight to the program's handler and counts how many reach the handler
 * installed before it. No X server is needed, as the handler is called directly with a null
 * display.
 */
#include "platform/sdl/x11_lock.hpp"

#include <gtest/gtest.h>

#if __has_include(<X11/Xlib.h>)
#include <X11/Xlib.h>
#include <X11/Xproto.h>

namespace {

int passed_on = 0;
int earlier_handler(Display*, XErrorEvent*) {
  ++passed_on;
  return 0;
}

// The program's handler of X errors, as installed over `earlier_handler`.
XErrorHandler installed_handler() {
  // Must come before watch_errors, which remembers the handler it replaces and installs its own
  // only on its first call.
  XSetErrorHandler(earlier_handler);
  sdl_x11::watch_errors();
  // XSetErrorHandler returns the handler it replaces, so swapping one in and back reads the
  // current one. Without the X11 calls built in, that is still earlier_handler.
  const XErrorHandler mine = XSetErrorHandler(earlier_handler);
  XSetErrorHandler(mine);
  return mine;
}

TEST(X11Errors, OnlyTheClosingWindowsBadWindowIsDropped) {
  const XErrorHandler handler = installed_handler();
  if (handler == earlier_handler) GTEST_SKIP() << "built without the program's own X11 calls";
  constexpr unsigned long window = 0xa00002;
  struct Case {
    const char* what;
    bool closing;  // window_closing(window) has been called
    unsigned char error_code;
    unsigned char request_code;
    unsigned long resource;
    bool dropped;
  };
  // In this order: a window once closing stays so.
  const Case cases[] = {
      {"before the window closes", false, BadWindow, X_SendEvent, window, false},
      {"the wakeup to the closing window", true, BadWindow, X_SendEvent, window, true},
      {"another request on the closing window", true, BadWindow, X_ChangeProperty, window, false},
      {"another window", true, BadWindow, X_SendEvent, window + 1, false},
      {"another error on the closing window", true, BadMatch, X_SendEvent, window, false},
      {"another error", true, BadValue, X_ChangeProperty, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.closing) sdl_x11::window_closing(window);
    XErrorEvent error{};
    error.type = 0;
    error.error_code = c.error_code;
    error.request_code = c.request_code;
    error.resourceid = c.resource;
    error.serial = 7;
    // Counted afresh for each case: 1 means passed on, 0 dropped.
    passed_on = 0;
    handler(nullptr, &error);
    EXPECT_EQ(passed_on, c.dropped ? 0 : 1);
  }
}

}  // namespace
#endif
