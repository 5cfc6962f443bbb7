// The program's story: start a run, test one student after another until
// the teacher declines, then the roster.
#pragma once

#include "results/store.hpp"

namespace run {

// Runs the whole program with its results in `store`; ends by throwing
// console::ProgramExit (the roster, or the platform ending the run) or
// console::ProgramFailure. A failure of the store is first shown on the
// screen until a key is pressed (see failure_screen.hpp).
void run_program(results::ResultsStore& store);
// Runs the program and gives back its exit status: 0 from the roster, 1
// for a failure, whose message goes to stderr as "modeltest: ...".
int run_main(results::ResultsStore& store);

}  // namespace run
