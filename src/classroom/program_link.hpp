// What the classroom server takes from the test program itself: the quiz's
// right options and grading of the 16 answers, and the 37-byte record of the
// results log (no screen: the server links neither the console nor a platform).
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace classroom {

struct Marked {
  float grade;        // 2..5
  std::string trail;  // 16 of '+' and '-'
};

// The option (1..4, from the top) that is right for each question.
const std::array<std::uint8_t, 16>& right_options();
Marked mark_rows(const std::array<std::uint8_t, 16>& rows);
// The record line for a 12-byte CP866 name.
std::string record_line(const std::string& name, float grade, const std::string& trail);

}  // namespace classroom
