#include "classroom/program_link.hpp"

#include "test/grading.hpp"
#include "test/question_bank.hpp"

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
  Marked m{0, std::string(16, '-')};
  float score = 0;
  for (std::size_t q = 0; q < 16; ++q)
    if (rows[q] == right_options()[q]) {
      score += 1;
      m.trail[q] = '+';
    }
  m.grade = grade_for(score);
  return m;
}

std::string record_line(const std::string& name, float grade, const std::string& trail) {
  std::string stored = name;
  for (char& c : stored)
    if (c == '"') c = '\'';
  const char digit = static_cast<char>('0' + static_cast<int>(grade));
  return "\"" + stored + "\"," + digit + ",\"" + trail + "\"\r\n";
}

}  // namespace classroom
