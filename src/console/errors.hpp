// How the program ends. Ending is an exception that unwinds to the program's
// entry, so files are closed on the way and tests can run whole turns.
#pragma once

#include <stdexcept>
#include <string>

namespace console {

// The run is over: leave the program with this exit status.
struct ProgramExit {
  int status;
  std::string message;  // why, when the platform ended the run ("" from the roster)
};

// The program cannot go on; the message says why. Exit status 1.
struct ProgramFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

[[noreturn]] void end_program(int status);
[[noreturn]] void fail(const std::string& message);
// An invalid argument to a console operation.
[[noreturn]] void illegal_function_call();
// A number too large for its 16-bit home.
[[noreturn]] void overflow();

}  // namespace console
