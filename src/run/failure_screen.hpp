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
// file, its folder, what could not be done, the reason, what the teacher
// can do.
struct FailureMessage {
  std::string file;                 // "Файл результатов: zachet"
  std::vector<std::string> folder;  // "Папка: /home/...", over as many lines as it needs
  std::vector<std::string> what;    // what could not be done
  std::vector<std::string> reason;  // "Причина: ..."
  std::vector<std::string> advice;  // "Что делать: ..."
};

// The text area of the failure panel: its first and last row, its first
// column and its width. The key's line comes below the last row.
inline constexpr int FailureFirstRow = 5;
inline constexpr int FailureLastRow = 19;
inline constexpr int FailureFirstColumn = 8;
inline constexpr int FailureWidth = 66;
// The rows of the message under the title and its blank line.
inline constexpr int FailureRows = FailureLastRow - (FailureFirstRow + 2) + 1;

// The message in `rows` rows (its blank lines included). The folder takes
// the rows the other lines leave, at least one: when it needs more, its
// start ("Папка:" and the drive) and its end are kept and the middle is
// left out.
FailureMessage failure_message(const results::StoreFailure& failure, const std::string& folder, int width,
                               int rows = FailureRows);

// Draws the message in the 640x350 mode over whatever was on the screen and
// waits for a key; `place` is where the log is kept (UTF-8). The platform
// may end the run during the wait; that is left to the caller.
void show_failure_screen(const results::StoreFailure& failure, const std::string& place);

}  // namespace run
