// The desktop program: the classroom test in its window, the results in the
// file `zachet` of the current directory.
#include "results/file_store.hpp"
#include "run/run_program.hpp"

int main() {
  results::FileStore store;
  return run_main(store);
}
