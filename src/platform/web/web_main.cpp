// The browser program: the classroom test in the page.
#include <emscripten.h>

#include "run/run_program.hpp"

extern "C" void web_finished(int status);

int main() {
  const int status = run_main();
  web_finished(status);
  return status;
}
