#include "classroom/program_link.hpp"

#include "quiz/grading.hpp"
#include "quiz/question_bank.hpp"
#include "results/record.hpp"

namespace classroom {

const std::array<std::uint8_t, 16>& right_options() {
  static const std::array<std::uint8_t, 16> options = [] {
    std::array<std::uint8_t, 16> o{};
    const QuestionBank& bank = question_bank();
    // Options stand on rows 13, 15, 17 and 19.
    for (std::size_t q = 0; q < 16; ++q) o[q] = static_cast<std::uint8_t>((bank[q].right_row - 13) / 2 + 1);
    return o;
  }();
  return options;
}

Marked mark_rows(const std::array<std::uint8_t, 16>& rows) {
  const Graded graded = grade_answers(rows);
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
