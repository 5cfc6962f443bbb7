// From the options chosen to the mark: a pure function of the answers and
// the questions' right options, with no screen.
#pragma once

#include <string>

#include "results/record.hpp"

namespace quiz {

struct Graded {
  float score = 0;    // right answers, 0..16
  std::string trail;  // "+" or "-" for each question, in order
  float grade = 2;    // the mark 2, 3, 4 or 5
};

// The mark for a number of right answers.
float grade_for(float score);
// Compares each option chosen with the question's right one.
Graded grade_answers(const results::Answers& answers);

}  // namespace quiz
