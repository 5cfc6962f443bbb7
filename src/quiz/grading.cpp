/*
 * Compares each chosen option with the question bank, building the score and the trail in the same
 * pass, then turns the score into a mark.
 */
#include "quiz/grading.hpp"

#include "quiz/questions.hpp"

namespace quiz {

float grade_for(float score) {
  if (score >= 15 && score <= 16) return 5;
  if (score >= 12 && score <= 14) return 4;
  if (score >= 9 && score <= 11) return 3;
  return 2;
}

Graded grade_answers(const results::Answers& answers) {
  Graded g;
  const QuestionBank& bank = question_bank();
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Option 3 becomes row 13 + 2 * 2 = 17 before the comparison.
    const bool right = row_of_option(answers[i]) == bank[i].right_row;
    if (right) g.score = g.score + 1;
    g.trail += right ? "+" : "-";
  }
  g.grade = grade_for(g.score);
  return g;
}

}  // namespace quiz
