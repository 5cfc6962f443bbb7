// The script driver's side of the headless platform: it starts the console
// afresh, runs a program on a script and turns the way the program ended
// into a status. It stands above the console and the scenes (it is built
// with them); the platform itself needs only console_base.
#include "console/errors.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"

namespace headless {

void begin(std::string_view script, const Options& options) {
  load_script(script, options);
  console::reset_console();
}

RunResult run(std::string_view script, void (*program)(), const Options& options) {
  begin(script, options);
  RunResult result;
  try {
    program();
    result.status = 0;
  } catch (const console::ProgramExit& e) {
    result.status = e.status;
    result.message = e.message;
  } catch (const console::ProgramFailure& e) {
    result.status = 1;
    result.message = e.what();
  }
  close_trace();
  return result;
}

}  // namespace headless
