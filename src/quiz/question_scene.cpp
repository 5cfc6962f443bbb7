/*
 * Puts the questions up one after another inside a frame that must already be drawn, and gathers
 * the option numbers that grade_test turns into a mark.
 */
#include "quiz/question_scene.hpp"

#include <optional>

#include "console/platform.hpp"
#include "console/screen.hpp"
#include "quiz/answer_selection.hpp"
#include "quiz/test_screen.hpp"

using namespace console;

namespace quiz {

std::uint8_t ask_question(const Question& q) {
  set_colors(14, std::nullopt);
  for (const TextLine& line : q.question_lines) {
    locate(line.row, 5);
    print_text(line.text, Ending::new_line);
  }
  set_colors(2, std::nullopt);
  for (const TextLine& line : q.option_lines) {
    locate(line.row, 9);
    print_text(line.text, Ending::new_line);
  }
  // Announced first, because choose_answer does not return until Enter is pressed.
  platform::awaiting(platform::Awaiting::answer);
  const int row = choose_answer();
  // Blanks only fixed runs inside the boxes, so the frame stays for the next question.
  clear_question_area();
  // Row 17 gives (17 - 13) / 2 + 1 = 3.
  return option_on_row(row);
}

results::Answers ask_questions() {
  results::Answers answers{};
  for (std::size_t i = 0; i < answers.size(); ++i) {
    // Reported numbers start at 1: i = 15 is question 16.
    platform::progress(platform::Stage::question, static_cast<int>(i) + 1, {});
    answers[i] = ask_question(question_bank()[i]);
  }
  return answers;
}

Graded grade_test(const results::Answers& answers) {
  const Graded g = grade_answers(answers);
  clear_screen();
  return g;
}

}  // namespace quiz
