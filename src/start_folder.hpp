// Where the desktop program writes its results file, and what it was
// asked to do.
//
// Started from a terminal, the program writes `zachet` in the current
// directory. Started from the menu it would land in the home folder among
// the user's own files, so the menu entry runs `modeltest --menu`, and the
// program then keeps `zachet` in a folder of its own, `~/modeltest/`, made
// when missing.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace start_folder {

// What the program does: a run of the test (in the menu's folder with
// --menu), the roster of a results file (--roster FILE: shown, nothing
// written) or its tables (--tables FILE: FILE.csv and FILE.xlsx, no window).
enum class Mode { test, roster, tables };
struct Command {
  Mode mode = Mode::test;
  bool menu = false;
  std::string file;  // the results file of --roster and --tables
};

// Reads the program's arguments (without the program name) into `command`.
// Anything but no argument, "--menu", "--roster FILE" or (when the program
// has its tables, `with_tables`) "--tables FILE" gives status 2, the reason
// and the usage written to `err`.
std::optional<int> read_command(const std::vector<std::string>& args, Command& command, std::ostream& err,
                                bool with_tables);

// The folder of a program started from the menu, for this home folder.
std::string menu_folder(const std::string& home);

// The user's home folder: $HOME, or the password database's entry when
// $HOME is unset or empty.
std::string home_folder();

// Reads the program's arguments (without the program name) as read_command
// does, with the tables. With no argument, or --roster or --tables, nothing
// changes. With "--menu", makes menu_folder(home) when it
// is missing and makes it the current directory. Returns the exit status
// when the program must not go on, the reason already written to `err`:
// 1 when the folder cannot be made or entered, 2 for an unknown argument.
std::optional<int> enter(const std::vector<std::string>& args, const std::string& home, std::ostream& err);

}  // namespace start_folder
