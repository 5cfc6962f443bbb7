// The browser program: the classroom test in the page, its results in the
// browser's own storage.
#include "platform/web/web_store.hpp"
#include "run/run_program.hpp"

extern "C" void web_finished(int status);

int main() {
  web_store::WebStore store;
  const int status = run::run_main(store);
  web_finished(status);
  return status;
}
