// The desktop program: the classroom test in its window.
#include "run/run_program.hpp"

int main() { return run_main(); }
