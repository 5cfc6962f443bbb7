/*
 * Formats a float by splitting off its sign, then printing the magnitude as a plain integer or in
 * %G form.
 */
#include "console/number_text.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace console {

std::string number_text(float value) {
  const char* sign = value < 0 ? "-" : " ";
  const float magnitude = std::fabs(value);
  char digits[32];
  // Whole values from 1e7 up go to %G: 10000000 gives 1E+07.
  if (magnitude == std::floor(magnitude) && magnitude < 1e7f) {
    std::snprintf(digits, sizeof digits, "%.0f", static_cast<double>(magnitude));
  } else {
    // Seven significant digits, without a leading zero before the point.
    std::snprintf(digits, sizeof digits, "%.7G", static_cast<double>(magnitude));
    // strlen of the unshifted text also covers the terminator: "0.5" moves 3 bytes.
    if (digits[0] == '0' && digits[1] == '.') std::memmove(digits, digits + 1, std::strlen(digits));
  }
  return sign + std::string(digits);
}

}  // namespace console
