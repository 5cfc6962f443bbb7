/*
 * Passes calls on to the quiz's grader and the results log's encoder and turns their types into
 * the plain ones of the header, so that a caller needs no quiz or results header.
 */
#include "classroom/program_link.hpp"

#include "quiz/grading.hpp"
#include "quiz/questions.hpp"
#include "results/record.hpp"

namespace classroom {

const std::array<std::uint8_t, 16>& right_options() { return quiz::right_options(); }

Marked mark_rows(const std::array<std::uint8_t, 16>& rows) {
  const quiz::Graded graded = quiz::grade_answers(rows);
  return {graded.grade, graded.trail};
}

std::string record_line(const std::string& name, float grade, const std::string& trail) {
  results::ResultsRecord record;
  record.name = name;
  record.grade = grade;
  record.trail = trail;
  return results::encode_record(record);
}

}  // namespace classroom
