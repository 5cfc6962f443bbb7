/*
 * Passes answer rows to the quiz's grader and repacks its result, so callers need no quiz header.
 */
#include "classroom/classes/program_link.hpp"

#include "quiz/grading.hpp"
#include "quiz/questions.hpp"

namespace classroom {

const results::Answers& right_options() { return quiz::right_options(); }

Marked mark_rows(const results::Answers& rows) {
  const quiz::Graded graded = quiz::grade_answers(rows);
  return {graded.grade, graded.trail};
}

}  // namespace classroom
