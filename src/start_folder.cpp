/*
 * Turns the command line into a working directory: enter checks the arguments, makes the folder
 * named by menu_folder and moves into it. An empty result means that the program goes on, a number
 * is its exit status.
 */
#include "start_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>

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
  const char* home = std::getenv("USERPROFILE");
  return home ? home : "";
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

}  // namespace

std::optional<int> enter(const std::vector<std::string>& args, const std::string& home, std::ostream& err) {
  if (args.empty()) return std::nullopt;
  if (args.size() > 1 || args[0] != "--menu") {
    // Names the first argument that does not fit: for "--menu x" that is "x".
    const std::string& odd = args[0] == "--menu" ? args[1] : args[0];
    err << "modeltest: unknown argument '" << odd << "'\nusage: modeltest [--menu]\n";
    return 2;
  }
  if (home.empty()) {
    err << "modeltest: no home folder for the results folder (HOME is not set)\n";
    return 1;
  }
  const std::string folder = menu_folder(home);
  std::error_code error, probe;
  fs::create_directory(folder, error);  // no error when the folder is there already
  // Uses its own error code, so the result of create_directory survives for the check below. A
  // file in the way is tested first, as it has the clearer message.
  const fs::file_status found = fs::status(folder, probe);
  if (fs::exists(found) && !fs::is_directory(found)) return cannot(err, folder, "a file of that name is in the way");
  if (error) return cannot(err, folder, error.message());
  fs::current_path(folder, error);
  if (error) return cannot(err, folder, error.message());
  return std::nullopt;
}

}  // namespace start_folder
