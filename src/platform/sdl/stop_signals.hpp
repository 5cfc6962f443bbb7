// SDL turns SIGINT and SIGTERM into the same quit event as a closed window.
// These note which signal came, so that the program says what happened.
#pragma once

#include <string>

namespace sdl_signals {

// Call once SDL's video is started (SDL has set its handlers then): keeps
// SDL's handlers working and notes the signal before them.
void watch_stop_signals();

// The message of the quit event: "stopped by a signal (SIGTERM)" after a
// signal, else "the window was closed".
std::string quit_message();

}  // namespace sdl_signals
