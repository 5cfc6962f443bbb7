/*
 * Ends a run by throwing: a status travels in ProgramExit, an error message in ProgramFailure.
 */
#include "console/errors.hpp"

namespace console {

void end_program(int status) { throw ProgramExit{status, {}}; }
void fail(const std::string& message) { throw ProgramFailure(message); }
void illegal_function_call() { fail("Illegal function call"); }
void overflow() { fail("Overflow"); }

}  // namespace console
