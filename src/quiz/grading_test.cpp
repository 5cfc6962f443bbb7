#include "quiz/grading.hpp"

#include <gtest/gtest.h>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "quiz/question_bank.hpp"
#include "support/screen_probe.hpp"

using namespace console;

namespace {

TEST(Grading, ThresholdsForEveryScore) {
  const float grades[17] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5};
  for (int score = 0; score <= 16; ++score) {
    EXPECT_EQ(grade_for(static_cast<float>(score)), grades[score]) << "score " << score;
  }
}

// Answers with the first `right` questions answered right and the rest
// with the option below the right one.
results::Answers answers_with(const char* trail) {
  results::Answers a{};
  for (int i = 0; i < 16; ++i) {
    const int right = option_on_row(question_bank()[i].right_row);
    a[i] = static_cast<std::uint8_t>(trail[i] == '+' ? right : right % 4 + 1);
  }
  return a;
}

TEST(Grading, AnswersGiveTheScoreTrailAndMark) {
  struct Case {
    const char* trail;
    float score;
    float grade;
  };
  const Case cases[] = {
      {"++++++++++++++++", 16, 5}, {"+++++++++++++++-", 15, 5}, {"-+++++++++++++++", 15, 5},
      {"++-+++++++++++-+", 14, 4}, {"++++++++++++----", 12, 4}, {"-----------+++++", 5, 2},
      {"+++++++++++-----", 11, 3}, {"+-+-+-+-+-+-+-+-", 8, 2},  {"----------------", 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.trail);
    const Graded g = grade_answers(answers_with(c.trail));
    EXPECT_EQ(g.trail, c.trail);
    EXPECT_EQ(g.score, c.score);
    EXPECT_EQ(g.grade, c.grade);
  }
}

TEST(Grading, EveryWrongOptionIsWrong) {
  // For question 1 each of the four options; only the right one counts.
  for (std::uint8_t option = 1; option <= 4; ++option) {
    results::Answers a = answers_with("-+++++++++++++++");
    a[0] = option;
    const bool right = row_of_option(option) == question_bank()[0].right_row;
    EXPECT_EQ(grade_answers(a).trail[0], right ? '+' : '-') << int(option);
    EXPECT_EQ(grade_answers(a).score, right ? 16.0f : 15.0f) << int(option);
  }
}

TEST(Grading, GradeTestGradesAndClearsTheScreen) {
  headless::begin("");
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(14, 1);
  locate(10, 30);
  print_text("ЗАЧЕТ"_cp);
  const Graded g = grade_test(answers_with("+++++++++++++---"));
  EXPECT_EQ(g.grade, 4.0f);
  const Canvas c = screen_canvas();
  for (int i = 0; i < c.width * c.height; ++i) ASSERT_EQ(c.pixels[i], 0) << "pixel " << i;
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_column(), 1);
}

}  // namespace
