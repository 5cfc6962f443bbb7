// Runs the whole program on a script in a fresh temporary directory, for
// end-to-end tests.
#pragma once

#include <string>
#include <string_view>

#include "platform/headless/headless.hpp"

namespace e2e {

struct Outcome {
  int status = 0;
  std::string message;  // the failure's message, for status 1
  std::string zachet;   // the bytes of the results file, "" when absent
  bool zachet_exists = false;
};

// Runs run_program with `script`; shots and the trace stay available through
// headless::shot() and headless::trace() afterwards.
Outcome run_program_with(std::string_view script, const headless::Options& options = {});

// The script lines that answer the 16 questions with these option numbers
// (1..4), moving the marker with Down and accepting with Enter.
std::string answer_lines(const int (&options)[16]);

// The right option of each question.
inline constexpr int right_options[16] = {2, 3, 3, 2, 4, 2, 3, 4, 2, 2, 1, 3, 2, 3, 4, 3};

// Reads a file of tests/scripts.
std::string read_script(const std::string& name);

}  // namespace e2e
