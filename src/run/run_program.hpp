// The program's story: start a run, test one student after another until
// the teacher declines, then the roster.
#pragma once

#include <string>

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

// The roster of the log already in `store`, the results file `file`,
// without a run: the roster screens as a run ends with them, turned with
// PgDn and PgUp; "Щ" ends them with exit status 0. Nothing is written to
// the store. A log that cannot be read (or ends inside a record) shows the
// failure screen, naming `file`, until a key, then ends with status 1 and
// its message on stderr.
void show_kept_roster(results::ResultsStore& store, const std::string& file);
int roster_main(results::ResultsStore& store, const std::string& file);

}  // namespace run
