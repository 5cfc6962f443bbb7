/*
 * Checks the bands of grade_for at every whole score, then grade_test through the globals Score
 * and Grade on a headless screen.
 */
#include "test/grading.hpp"

#include <gtest/gtest.h>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "run/run_values.hpp"
#include "support/screen_probe.hpp"

using namespace console;

namespace {

TEST(Grading, ThresholdsForEveryScore) {
  const float grades[17] = {2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5};
  for (int score = 0; score <= 16; ++score) {
    EXPECT_EQ(grade_for(static_cast<float>(score)), grades[score]) << "score " << score;
  }
}

TEST(Grading, GradeTestSetsGradeAndClearsTheScreen) {
  headless::begin("");
  set_screen_mode(ScreenMode::ega_640x350);
  set_colors(14, 1);
  // Text away from the top left corner gives the clearing something to wipe and a cursor to bring
  // home.
  locate(10, 30);
  print_text("ЗАЧЕТ"_cp);
  Score = 13;
  grade_test();
  EXPECT_EQ(Grade, 4.0f);
  const Canvas c = screen_canvas();
  for (int i = 0; i < c.width * c.height; ++i) ASSERT_EQ(c.pixels[i], 0) << "pixel " << i;
  EXPECT_EQ(cursor_row(), 1);
  EXPECT_EQ(cursor_column(), 1);
}

TEST(Grading, SecondStudentDependsOnlyOnHisScore) {
  headless::begin("");
  set_screen_mode(ScreenMode::ega_640x350);
  Score = 16;
  grade_test();
  EXPECT_EQ(Grade, 5.0f);
  // 8 is the highest score below the band for 3, so a trace of the earlier 16 would show.
  Score = 8;
  grade_test();
  EXPECT_EQ(Grade, 2.0f);
}

}  // namespace
