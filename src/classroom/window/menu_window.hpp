// The classroom server's own window on a desktop (a start from the menu,
// which has no terminal): the screen of menu_screen.hpp, kept up to date
// while the server runs on other threads. Enter opens the teacher's page
// again; Esc or closing the window asks whether to stop the server.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "classroom/window/menu_screen.hpp"

namespace menu_window {

// Whether this session has a display to open a window on.
bool display_available();

class Menu {
 public:
  // `heading` and `lines`: what the start said; `server_running`: false
  // when there is no server of this start to stop.
  Menu(std::string heading, std::vector<std::string> lines, bool server_running);

  // From any thread: a line for the teacher that came later.
  void notice(const std::string& line);
  // From any thread: the server has stopped by itself (a signal, the end
  // of the lesson on the teacher's page); the window closes.
  void server_ended();

  enum class Outcome {
    stop_asked,    // the teacher said to stop the server (or to close the window of a second start)
    server_ended,  // server_ended() was called
    display_lost,  // the window could not be had or was lost; `why` says so
  };
  // Shows the window until one of the outcomes, on the thread that runs
  // the platform. `open_page` is called for Enter.
  Outcome run(const std::function<void()>& open_page, std::string& why);

 private:
  std::mutex mutex_;
  Screen screen_;
  bool changed_ = true;
  bool ended_ = false;
};

}  // namespace menu_window
