// The values of a student's turn, shared by the scenes of the turn.
#pragma once

#include <string>

// The name the student typed: exactly 12 CP866 characters, blank-padded.
inline std::string StudentName(12, ' ');
// Right answers of the current student, 0..16.
inline float Score = 0;
// "+" or "-" for each question answered, in question order.
inline std::string AnswerTrail;
// The mark 2, 3, 4 or 5 once graded.
inline float Grade = 0;
