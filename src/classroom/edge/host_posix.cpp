// The classroom server's system calls on Linux and other POSIX systems.
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <thread>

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

namespace {

// The program that opens the teacher's browser.
std::string opener_program() {
  const char* chosen = std::getenv("MODELTEST_OPEN_WITH");
  return chosen && *chosen ? chosen : "xdg-open";
}

// Starts `program url` in a session of its own, reading nothing and with
// its output thrown away, the signals the server ignores back to their
// defaults. Gives the pid, or -1 with the reason in `why`.
pid_t spawn_opener(const std::string& program, const std::string& url, std::string& why) {
  std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attributes;
  ::posix_spawn_file_actions_init(&files);
  ::posix_spawnattr_init(&attributes);
  for (int fd = 0; fd < 3; ++fd) ::posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  sigaddset(&defaults, SIGINT);
  sigaddset(&defaults, SIGTERM);
  ::posix_spawnattr_setsigmask(&attributes, &none);
  ::posix_spawnattr_setsigdefault(&attributes, &defaults);
  ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, program.c_str(), &files, &attributes, argv.data(), environ);
  ::posix_spawnattr_destroy(&attributes);
  ::posix_spawn_file_actions_destroy(&files);
  if (error != 0) {
    why = "программа " + program + " " +
          (error == ENOENT ? std::string("не найдена") : "не запускается: " + russian_reason(error));
    return -1;
  }
  return pid;
}

// The openers started and not yet reaped. A reaper sees its opener end
// first (left a zombie, so that its pid and session are not another's
// yet), marks it ended, and only then reaps it.
struct Openers {
  std::mutex mutex;
  std::condition_variable gone;
  std::vector<pid_t> running;  // started, not seen to end
  int reapers = 0;             // reapers not yet finished
};
Openers& openers() {
  static Openers* all = new Openers;  // never destroyed: reapers may outlive main
  return *all;
}

void reap(pid_t pid, std::string program, std::function<void(const std::string&)> failed) {
  Openers& all = openers();
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(all.mutex);
    std::erase(all.running, pid);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) != 0)
    failed(program + " завершилась с кодом " + std::to_string(WEXITSTATUS(status)));
  else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGTERM)
    failed(program + " прервана сигналом " + std::to_string(WTERMSIG(status)));
  std::lock_guard lock(all.mutex);
  --all.reapers;
  all.gone.notify_all();
}

}  // namespace

bool start_browser(const std::string& url, std::string& why, std::function<void(const std::string&)> failed) {
  const std::string program = opener_program();
  Openers& all = openers();
  std::lock_guard lock(all.mutex);
  const pid_t pid = spawn_opener(program, url, why);
  if (pid < 0) return false;
  all.running.push_back(pid);
  ++all.reapers;
  std::thread(reap, pid, program, std::move(failed)).detach();
  return true;
}

void end_browsers() {
  Openers& all = openers();
  std::unique_lock lock(all.mutex);
  const auto done = [&] { return all.reapers == 0; };
  for (const pid_t pid : all.running) ::kill(-pid, SIGTERM);
  // A browser that does not end on SIGTERM would keep the server from
  // ending: it is killed after a while.
  if (!all.gone.wait_for(lock, std::chrono::seconds(5), done))
    for (const pid_t pid : all.running) ::kill(-pid, SIGKILL);
  all.gone.wait(lock, done);
}

std::string russian_reason(int error) {
  switch (error) {
    case EADDRINUSE: return "порт уже занят другой программой";
    case EADDRNOTAVAIL: return "у этого компьютера нет такого адреса";
    case EACCES:
    case EPERM: return "нет прав";
    case ENOENT: return "нет такого файла или папки";
    case ENOTDIR: return "на месте папки лежит файл";
    case EEXIST: return "на месте папки лежит файл";
    case ENOSPC: return "на диске нет места";
    case EROFS: return "диск открыт только для чтения";
    case ENOEXEC: return "это не программа";
    default: return "системная ошибка " + std::to_string(error) + " (" + std::strerror(error) + ")";
  }
}

std::filesystem::path menu_class_folder() {
  const char* home = std::getenv("HOME");
  if (!home || !*home)
    throw std::runtime_error("не задана переменная HOME: неизвестно, где домашняя папка для папки класса");
  const std::filesystem::path folder = std::filesystem::path(home) / "modeltest" / "класс";
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec || !std::filesystem::is_directory(folder))
    throw std::runtime_error("не удалось создать папку класса " + folder.string() + ": " +
                             russian_reason(ec ? ec.value() : ENOTDIR));
  return folder;
}

}  // namespace classroom::host
