/*
 * Maps the shared Score to the shared Grade by bands, 13 giving 4, and clears the screen.
 */
#include "test/grading.hpp"

#include "console/screen.hpp"
#include "run/run_values.hpp"

float grade_for(float score) {
  if (score >= 15 && score <= 16) return 5;
  if (score >= 12 && score <= 14) return 4;
  if (score >= 9 && score <= 11) return 3;
  return 2;
}

void grade_test() {
  Grade = grade_for(Score);
  console::clear_screen();
}
