// Score to mark.
#pragma once

// The mark for a number of right answers.
float grade_for(float score);
// Sets Grade from Score and clears the screen.
void grade_test();
