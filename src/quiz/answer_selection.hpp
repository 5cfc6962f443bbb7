// The marker "=>" moved with the arrows and accepted with Enter.
#pragma once

#include <cstdint>

namespace quiz {

// Lets the student move the marker over the four options and accept one;
// shows "Ответ принят!" and pauses two seconds. Gives back the marker's row
// (13, 15, 17 or 19).
std::int16_t choose_answer();

}  // namespace quiz
