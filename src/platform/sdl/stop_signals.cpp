/*
 * Puts a handler in front of the ones already installed for SIGINT and SIGTERM; it records the
 * signal number and passes the signal on, and quit_message() later turns the record into text. On
 * Windows nothing is installed, so the message is that of a closed window.
 */
#include "platform/sdl/stop_signals.hpp"

#include <csignal>

#ifndef _WIN32
#include <signal.h>
#endif

namespace sdl_signals {
namespace {

volatile std::sig_atomic_t stop_signal = 0;

#ifndef _WIN32
constexpr int watched[] = {SIGINT, SIGTERM};
struct sigaction previous[2];

void note_signal(int signal, siginfo_t* info, void* context) {
  stop_signal = signal;
  // The index follows the order of watched[].
  const struct sigaction& before = previous[signal == SIGTERM ? 1 : 0];
  if (before.sa_flags & SA_SIGINFO) {
    before.sa_sigaction(signal, info, context);
  } else if (before.sa_handler != SIG_DFL && before.sa_handler != SIG_IGN) {
    before.sa_handler(signal);
  }
}
#endif

}  // namespace

void watch_stop_signals() {
#ifndef _WIN32
  for (int i = 0; i < 2; ++i) {
    struct sigaction now {};
    if (::sigaction(watched[i], nullptr, &now) != 0) continue;
    // Only where SDL handles the signal; otherwise it ends the program as usual.
    if (!(now.sa_flags & SA_SIGINFO) && (now.sa_handler == SIG_DFL || now.sa_handler == SIG_IGN)) continue;
    // Saved before the new handler goes in, since a signal may arrive at once. A second call would
    // save note_signal as its own predecessor and recurse.
    previous[i] = now;
    struct sigaction mine = now;
    // Without SA_RESETHAND the handler stays in place for repeated signals.
    mine.sa_flags = (now.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
    mine.sa_sigaction = note_signal;
    ::sigaction(watched[i], &mine, nullptr);
  }
#endif
}

std::string quit_message() {
  switch (stop_signal) {
    case SIGTERM:
      return "stopped by a signal (SIGTERM)";
    case SIGINT:
      return "stopped by a signal (SIGINT)";
    default:
      return "the window was closed";
  }
}

}  // namespace sdl_signals
