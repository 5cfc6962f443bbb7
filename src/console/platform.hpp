// The few things a platform supplies to the console layer: a clock, events,
// a way to show a frame, the Caps Lock and the tone generator's tick; and
// two things it is told: how far the student is in the turn, and what the
// program waits for from the keyboard. One
// implementation is linked into each program: platform/sdl for the desktop
// (and the Windows build), platform/web for the browser, platform/headless
// for the tests and the script driver.
//
// Calls go one way. A platform never ends the program and never calls a
// scene: it reports what happened (a key, a closed window, a signal, a
// failure of its own) as an event, and the console decides. The only console
// code a platform calls is the tone generator's tick (console/tones.hpp).
//
// A platform's life is explicit: a program's run begins with start() and
// ends with finish(), however it ends (console::Session in
// console/session.hpp does both, around run_main). A platform registers
// nothing to run at exit; what it holds (a window, a sound device, a thread)
// it gives back in finish().
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "console/key_codes.hpp"

namespace console {
struct ToneQueue;
}

namespace platform {

// Monotonic time in microseconds. Real time on the desktop, virtual time
// (moved only by waits) on the headless platform.
using Micros = std::int64_t;
inline constexpr Micros forever = std::numeric_limits<Micros>::max();

enum class EventKind {
  timeout,  // the deadline came with nothing else to report
  key,      // `key` was pressed
  quit,     // the program must end: with `status`, `message` saying why
};

struct Event {
  EventKind kind = EventKind::timeout;
  KeyPress key{};
  int status = 1;
  std::string message;  // for quit: one line for the user, "the window was closed"
};

inline Event quit_event(int status, std::string message) {
  return {EventKind::quit, {}, status, std::move(message)};
}

// Readies the platform. A window or a sound device is opened when first
// needed (the first picture, wait or tune), so that a program that ends
// before it shows anything opens none.
void start();

// Gives back everything the platform opened (threads, sound, the window);
// no other call follows. Harmless when nothing was opened, and when called
// more than once.
void finish();

Micros now();

// Blocks until an event arrives or the clock reaches `deadline`, keeping the
// window alive meanwhile. A deadline in the past only collects what is
// already there; a timeout comes back only once now() >= deadline.
//
// `wants_key` is true when the program is asking for a key and has none
// waiting, false when it only lets time pass or takes what has arrived.
// Every platform is given it; what it means for each: the headless
// platform hands over its next scripted step then (a key, a pause, a shot)
// and only then, so a script's keys never arrive while the program is not
// asking; where keys come from a person (the desktop, the browser) a key
// pressed at any time is reported either way and the flag changes nothing.
Event wait_event(Micros deadline, bool wants_key);

// Shows a frame: `pixels` holds width*height colour indices, `palette` the
// 0xRRGGBB colour of each of the 16 indices at this moment. A platform that
// cannot show it reports that from its next wait_event.
//
// `palette` is valid only during the call. `pixels` is the console's own
// screen: it stays valid until finish(), at the same address for every
// frame, but the program keeps drawing into it, so after the call it holds
// the screen as it is now, not the frame as it was presented. A platform
// that shows the frame later copies what it needs during the call (the
// desktop converts it to RGB, the browser paints it into its canvas); the
// headless platform keeps the pointer and reads the screen when a shot is
// taken, which the script takes only while the program waits for a key,
// after the console has presented what it drew.
void present(const std::uint8_t* pixels, int width, int height, const std::uint32_t* palette);

// Switches the keyboard's Caps Lock on, leaving the other locks as they are.
void set_caps_lock();

// Makes sure the tone generator's tick runs and takes its entries from
// `queue`: the platform calls console::tone_tick(queue) once a tick, on its
// own clock. Harmless when already running.
void start_tone_generator(console::ToneQueue& queue);

// How far the student is in the turn, for a platform that shows it to
// someone else (the browser's page tells the classroom server, whose
// teacher's page shows each student). It changes nothing the student sees
// or hears; the desktop ignores it.
enum class Stage {
  name_asked,    // a turn has begun: the name is being typed
  name_entered,  // the name is in; no question yet
  question,      // question `question` (1..16) is on the screen
  finished,      // the turn's record is written
};

// `name` is the student's name as the program keeps it (12 CP866
// characters, blank-padded) for name_entered, and empty for the other
// stages: the platform keeps the name of the turn it was given last.
void progress(Stage stage, int question, std::string_view name);

// What the program waits for from the keyboard now, for a platform that
// offers keys on the screen to a user without a keyboard (the browser's
// touch controls). Told each time the program begins such a wait; the
// keys the program reads stay the same whatever it is told. The desktop
// and the headless platform ignore it.
enum class Awaiting {
  name,          // the name line: letters, the space bar, Backspace, Enter
  space,         // the space bar (or any key): the rules, a title word, the mark 5
  answer,        // an option of the question on the screen: the arrows, Enter
  teacher,       // the teacher's keys (after the trail, on the roster)
  next_student,  // the reply to "Следующий (Д/Н)" and Enter
};

void awaiting(Awaiting what);

}  // namespace platform
