// The 16 questions of the test, in their fixed order.
#pragma once

#include <array>
#include <string_view>
#include <vector>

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

// The row of the right option of the question being asked.
inline float CorrectRow = 0;

// Shows the question, lets the student answer it, wipes it.
void ask_question(const Question& q);
