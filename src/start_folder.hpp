// Where the desktop program writes its results file.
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

// The folder of a program started from the menu, for this home folder.
std::string menu_folder(const std::string& home);

// The user's home folder: $HOME, or the password database's entry when
// $HOME is unset or empty.
std::string home_folder();

// Reads the program's arguments (without the program name). With no
// argument, nothing changes. With "--menu", makes menu_folder(home) when it
// is missing and makes it the current directory. Returns the exit status
// when the program must not go on, the reason already written to `err`:
// 1 when the folder cannot be made or entered, 2 for an unknown argument.
std::optional<int> enter(const std::vector<std::string>& args, const std::string& home, std::ostream& err);

}  // namespace start_folder
