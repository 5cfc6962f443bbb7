// What the classroom server takes from the test program itself: the quiz's
// right options and its grading of the 16 answers (no screen: the server
// links neither the console nor a platform).
#pragma once

#include <string>

#include "results/record.hpp"

namespace classroom {

struct Marked {
  float grade;        // 2..5
  std::string trail;  // one '+' or '-' a question
};

// The option (1..4, from the top) that is right for each question.
const results::Answers& right_options();
Marked mark_rows(const results::Answers& rows);

}  // namespace classroom
