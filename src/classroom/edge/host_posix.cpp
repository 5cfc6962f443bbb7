// The classroom server's system calls on Linux and other POSIX systems.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "classroom/edge/host.hpp"

namespace classroom::host {

std::vector<std::string> addresses_of(const std::string& listen) {
  if (listen != "0.0.0.0") return {listen};
  std::vector<std::string> found;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a; a = a->ifa_next) {
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      char text[INET_ADDRSTRLEN];
      const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) && std::string(text).rfind("127.", 0) != 0)
        found.push_back(text);
    }
    ::freeifaddrs(list);
  }
  if (found.empty()) found.push_back("127.0.0.1");
  return found;
}

void raise_file_limit() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
}

void ignore_broken_pipes() { std::signal(SIGPIPE, SIG_IGN); }

extern "C" char** environ;

bool open_in_browser(const std::string& url, std::string& why) {
  const char* chosen = std::getenv("MODELTEST_OPEN_WITH");
  const std::string program = chosen && *chosen ? chosen : "xdg-open";
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ);
  if (error != 0) {
    why = program + ": " + std::strerror(error);
    return false;
  }
  // xdg-open hands the address to the browser and ends; its status says
  // whether it could.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      why = program + ": " + std::strerror(errno);
      return false;
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    why = program + " ended with status " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    return false;
  }
  return true;
}

std::filesystem::path menu_class_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) throw std::runtime_error("HOME is not set: no folder for the class");
  const std::filesystem::path folder = std::filesystem::path(home) / "modeltest" / "класс";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder))
    throw std::runtime_error(folder.string() + ": " + (ec ? ec.message() : "not a folder"));
  return folder;
}

}  // namespace classroom::host
