// Numbers as the console prints them; the results record writes its grade
// the same way.
#pragma once

#include <string>

namespace console {

// The number text: a blank or "-", then the digits (no trailing blank).
std::string number_text(float value);

}  // namespace console
