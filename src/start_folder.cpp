#include "start_folder.hpp"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace start_folder {

std::string menu_folder(const std::string& home) {
  if (!home.empty() && home.back() == '/') return home + "modeltest";
  return home + "/modeltest";
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

namespace {

int cannot(std::ostream& err, const std::string& folder, const char* reason) {
  err << "modeltest: the results folder " << folder << " cannot be made: " << reason << "\n";
  return 1;
}

}  // namespace

std::optional<int> enter(const std::vector<std::string>& args, const std::string& home, std::ostream& err) {
  if (args.empty()) return std::nullopt;
  if (args.size() > 1 || args[0] != "--menu") {
    const std::string& odd = args[0] == "--menu" ? args[1] : args[0];
    err << "modeltest: unknown argument '" << odd << "'\nusage: modeltest [--menu]\n";
    return 2;
  }
  if (home.empty()) {
    err << "modeltest: no home folder for the results folder (HOME is not set)\n";
    return 1;
  }
  const std::string folder = menu_folder(home);
  if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return cannot(err, folder, std::strerror(errno));
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0) return cannot(err, folder, std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return cannot(err, folder, "a file of that name is in the way");
  if (chdir(folder.c_str()) != 0) return cannot(err, folder, std::strerror(errno));
  return std::nullopt;
}

}  // namespace start_folder
