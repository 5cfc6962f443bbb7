/*
 * Picks a noun's form from the last two digits of a count's magnitude, then joins number and form
 * with a blank.
 */
#include "classroom/edge/plural.hpp"

namespace classroom {

const char* plural_form(std::int64_t n, const char* one, const char* few, const char* many) {
  const std::int64_t tens = (n < 0 ? -n : n) % 100;
  const std::int64_t last = tens % 10;
  // Tested before the last digit: 111 leaves 11, whose final 1 would otherwise choose `one`.
  if (tens >= 11 && tens <= 14) return many;
  if (last == 1) return one;
  if (last >= 2 && last <= 4) return few;
  return many;
}

std::string count_of(std::int64_t n, const char* one, const char* few, const char* many) {
  return std::to_string(n) + " " + plural_form(n, one, few, many);
}

}  // namespace classroom
