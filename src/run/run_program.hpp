// The program: start-up, one turn per student, the next-student question.
#pragma once

// Runs the whole program; ends by throwing console::ProgramExit.
void run_program();

// Runs the program and turns how it ended into an exit status, reporting a
// failure on stderr.
int run_main();
