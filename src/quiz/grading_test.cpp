#include "quiz/grading.hpp"

#include <gtest/gtest.h>

#include "support/program_run.hpp"

using namespace quiz;

namespace {

TEST(Grading, ThresholdsForEveryScore) {
  const float grades[17] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5};
  for (int score = 0; score <= 16; ++score) {
    EXPECT_EQ(grade_for(static_cast<float>(score)), grades[score]) << "score " << score;
  }
}

// Answers right where the trail has "+" and with the option below the right
// one where it has "-"; the right options are the test's own table.
results::Answers answers_with(const char* trail) {
  results::Answers a{};
  for (int i = 0; i < 16; ++i) {
    const int right = e2e::right_options[i];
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
    const bool right = option == e2e::right_options[0];
    EXPECT_EQ(grade_answers(a).trail[0], right ? '+' : '-') << int(option);
    EXPECT_EQ(grade_answers(a).score, right ? 16.0f : 15.0f) << int(option);
  }
}

}  // namespace
