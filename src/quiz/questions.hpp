// The 16 questions of the test, in their fixed order: plain data, drawn by
// the question scene and graded by quiz/grading.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace quiz {

struct TextLine {
  int row;
  std::string_view text;  // CP866
};

struct Question {
  std::vector<TextLine> question_lines;  // rows 3..5, column 5, colour 14
  std::vector<TextLine> option_lines;    // rows 13..20, column 9, colour 2
  int right_row;                         // 13, 15, 17 or 19
};

using QuestionBank = std::array<Question, 16>;
const QuestionBank& question_bank();

// The option (1..4 from the top) shown on a marker row (13, 15, 17, 19),
// and back.
constexpr std::uint8_t option_on_row(int row) { return static_cast<std::uint8_t>((row - 13) / 2 + 1); }
constexpr int row_of_option(int option) { return 13 + 2 * (option - 1); }

// The right option (1..4) of each question, in order.
const std::array<std::uint8_t, 16>& right_options();

}  // namespace quiz
