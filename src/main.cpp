// The desktop program: the classroom test in its window, the results in the
// file `zachet` of the current directory (with --menu, the menu entry's
// option, of ~/modeltest/).
#include <iostream>

#include "results/file_store.hpp"
#include "run/run_program.hpp"
#include "start_folder.hpp"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (auto status = start_folder::enter(args, start_folder::home_folder(), std::cerr)) return *status;
  results::FileStore store;
  return run::run_main(store);
}
