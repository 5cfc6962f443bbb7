// The questions on the screen: each asked in the test's frame, and the
// answers graded as the mark's picture is about to be drawn.
#pragma once

#include <cstdint>

#include "quiz/grading.hpp"
#include "quiz/questions.hpp"
#include "results/record.hpp"

namespace quiz {

// Shows the question, lets the student answer it, wipes it; gives back the
// option chosen, 1..4.
std::uint8_t ask_question(const Question& q);

// Asks all 16 questions in order; gives back the option chosen for each.
results::Answers ask_questions();

// Grades the answers and clears the screen for the mark's picture.
Graded grade_test(const results::Answers& answers);

}  // namespace quiz
