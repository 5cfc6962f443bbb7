#include "start_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "console/system_reason.hpp"

#ifndef _WIN32
#include <pwd.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace start_folder {

std::string menu_folder(const std::string& home) {
  // A home of "/" gives "/modeltest", without a doubled slash.
  if (!home.empty() && home.back() == '/') return home + "modeltest";
  return home + "/modeltest";
}

std::string home_folder() {
#ifdef _WIN32
  // The wide variable, in UTF-8 as the program's paths are: the narrow one
  // is in the code page of the moment, which may have no letters for the
  // user's name (a Cyrillic name comes back as question marks).
  const wchar_t* home = _wgetenv(L"USERPROFILE");
  if (!home || !*home) return "";
  return utf8_from_wide(home);
#else
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
#endif
}

namespace {

int cannot(std::ostream& err, const std::string& folder, const std::string& reason) {
  err << "modeltest: the results folder " << folder << " cannot be made: " << reason << "\n";
  return 1;
}

int refused(std::ostream& err, const std::string& reason, bool with_tables) {
  err << "modeltest: " << reason << "\nusage: modeltest [--menu"
      << (with_tables ? " | --roster FILE | --tables FILE" : " | --roster FILE") << "]\n";
  return 2;
}

}  // namespace

std::optional<int> read_command(const std::vector<std::string>& args, Command& command, std::ostream& err,
                                bool with_tables) {
  command = {};
  if (args.empty()) return std::nullopt;
  const std::string& first = args[0];
  if (first == "--menu") {
    if (args.size() > 1) return refused(err, "unknown argument '" + args[1] + "'", with_tables);
    command.menu = true;
    return std::nullopt;
  }
  if (first == "--roster" || (first == "--tables" && with_tables)) {
    // One file, and one that cannot be taken for an option.
    if (args.size() < 2 || args[1].empty() || args[1][0] == '-')
      return refused(err, first + " needs one results file", with_tables);
    if (args.size() > 2) return refused(err, "unknown argument '" + args[2] + "'", with_tables);
    command.mode = first == "--roster" ? Mode::roster : Mode::tables;
    command.file = args[1];
    return std::nullopt;
  }
  return refused(err, "unknown argument '" + first + "'", with_tables);
}

std::optional<int> enter(const std::vector<std::string>& args, const std::string& home, std::ostream& err) {
  Command command;
  if (auto status = read_command(args, command, err, true)) return status;
  if (!command.menu) return std::nullopt;
  if (home.empty()) {
    err << "modeltest: no home folder for the results folder (HOME is not set)\n";
    return 1;
  }
  const std::string folder = menu_folder(home);
  // From UTF-8 explicitly: on Windows a path made from a plain string reads
  // it in the code page of the moment.
  const fs::path place(std::u8string(folder.begin(), folder.end()));
  std::error_code error, probe;
  fs::create_directory(place, error);  // no error when the folder is there already
  const fs::file_status found = fs::status(place, probe);
  if (fs::exists(found) && !fs::is_directory(found)) return cannot(err, folder, "a file of that name is in the way");
  if (error) return cannot(err, folder, system_reason(error));
  fs::current_path(place, error);
  if (error) return cannot(err, folder, system_reason(error));
  return std::nullopt;
}

}  // namespace start_folder
