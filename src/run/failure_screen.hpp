// The screen that tells the teacher why the program stops: the results log
// could not be created, written or read, or another copy of the test uses
// it. In Russian, in the program's own style, with the file, the reason in
// plain words and what to do; it waits for a key.
#pragma once

#include <string>
#include <vector>

#include "results/store.hpp"

namespace run {

// The lines of the message (CP866), each at most `width` characters: the
// file, what could not be done, the reason, what the teacher can do.
struct FailureMessage {
  std::string file;                 // "Файл результатов: zachet"
  std::string folder;               // "Папка: /home/..."
  std::vector<std::string> what;    // what could not be done
  std::vector<std::string> reason;  // "Причина: ..."
  std::vector<std::string> advice;  // "Что делать: ..."
};
FailureMessage failure_message(const results::StoreFailure& failure, const std::string& folder, int width);

// Draws the message in the 640x350 mode over whatever was on the screen and
// waits for a key; `place` is where the log is kept (UTF-8). The platform
// may end the run during the wait; that is left to the caller.
void show_failure_screen(const results::StoreFailure& failure, const std::string& place);

// The text area of the failure panel: the first and last row and column.
inline constexpr int FailureFirstRow = 5;
inline constexpr int FailureFirstColumn = 8;
inline constexpr int FailureWidth = 66;

}  // namespace run
