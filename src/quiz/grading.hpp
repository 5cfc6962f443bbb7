// From the options chosen to the mark.
#pragma once

#include <string>

#include "results/record.hpp"

struct Graded {
  float score = 0;    // right answers, 0..16
  std::string trail;  // "+" or "-" for each question, in order
  float grade = 2;    // the mark 2, 3, 4 or 5
};

// The mark for a number of right answers.
float grade_for(float score);
// Compares each option chosen with the question's right one.
Graded grade_answers(const results::Answers& answers);
// Grades the answers and clears the screen for the mark's picture.
Graded grade_test(const results::Answers& answers);
