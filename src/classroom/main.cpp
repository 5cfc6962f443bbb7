// modeltest-classroom: the teacher's PC serves the test to a whole class
// and keeps every result in one zachet.
//   modeltest-classroom [--port N] [--listen ADDRESS] [--resume] [--site DIR]
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>
#endif

#include "classroom/host.hpp"
#include "classroom/server.hpp"
#include "classroom/teacher_gate.hpp"

#ifndef MODELTEST_SITE_DIR
#define MODELTEST_SITE_DIR "site"
#endif

namespace {

// A code set by hand is at least this long, as the made one is.
constexpr std::size_t min_code_length = 8;

const char* usage =
    "usage: modeltest-classroom [--port N] [--listen ADDRESS] [--resume] [--site DIR]\n"
    "  --port N          the port the students' PCs open (default 8066; 0 picks a free one)\n"
    "  --listen ADDRESS  the address to listen on (default 0.0.0.0: every network of this PC)\n"
    "  --resume          continue the class of this folder's zachet instead of starting a new one\n"
    "  --site DIR        the browser version's folder (default " MODELTEST_SITE_DIR ")\n"
    "The teacher's code is made at start; MODELTEST_TEACHER_CODE sets one instead.\n";

// Paths are UTF-8 in the program on every system.
std::filesystem::path path_of(const std::string& text) { return std::u8string(text.begin(), text.end()); }
std::string utf8(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

#ifdef _WIN32
// The command line as UTF-8: the narrow arguments Windows gives are in the
// ANSI code page, which has no room for most folder names.
std::vector<std::string> windows_arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(n > 0 ? n - 1 : 0, '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), n, nullptr, nullptr);
    args.push_back(arg);
  }
  LocalFree(wide);
  return args;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The lines go out as UTF-8; the arguments come in as UTF-8; a start
  // with no arguments at all (a double-click on the program) is a start
  // from the menu.
  SetConsoleOutputCP(CP_UTF8);
  std::vector<std::string> windows_args = windows_arguments();
  if (windows_args.size() == 1) windows_args.push_back("--menu");
  std::vector<char*> windows_argv;
  for (std::string& arg : windows_args) windows_argv.push_back(arg.data());
  windows_argv.push_back(nullptr);
  argc = static_cast<int>(windows_args.size());
  argv = windows_argv.data();
#endif
  classroom::ServerOptions options;
  options.site = MODELTEST_SITE_DIR;
  options.dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--port" && has_value) {
      char* end = nullptr;
      const long port = std::strtol(argv[++i], &end, 10);
      if (*end || port < 0 || port > 65535) {
        std::cerr << "modeltest-classroom: not a port: " << argv[i] << "\n" << usage;
        return 2;
      }
      options.port = static_cast<int>(port);
    } else if (arg == "--listen" && has_value) {
      options.listen = argv[++i];
    } else if (arg == "--site" && has_value) {
      options.site = path_of(argv[++i]);
    } else if (arg == "--resume") {
      options.resume = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else {
      std::cerr << "modeltest-classroom: unknown argument " << arg << "\n" << usage;
      return 2;
    }
  }
  const char* code = std::getenv("MODELTEST_TEACHER_CODE");
  if (code && *code && std::strlen(code) < min_code_length) {
    std::cerr << "modeltest-classroom: MODELTEST_TEACHER_CODE is too short to keep the class's results safe: it needs "
              << min_code_length << " characters or more (or leave it unset for a code made at start)\n";
    return 2;
  }
  options.teacher_code = code && *code ? code : classroom::new_teacher_code();

  classroom::host::ignore_broken_pipes();
  classroom::host::raise_file_limit();

  try {
    classroom::ClassroomServer server(options);
    int port = -1;
    try {
      port = server.bind();
    } catch (const classroom::ListenFailure& failure) {
      // Another server on this port (one left from the last lesson, say):
      // never share it, or the class's results would go to two folders.
      std::cerr << "modeltest-classroom: " << failure.what() << "\n";
      return 1;
    }
    std::cout << (options.resume ? "Продолжаем класс: " : "Новый класс: ") << server.log().count()
              << " результатов в zachet\n";
    if (!server.log().kept_copy().empty())
      std::cout << "Прошлый zachet сохранён: " << utf8(server.log().kept_copy()) << "\n";
    for (const std::string& address : classroom::host::addresses_of(options.listen))
      std::cout << "Ученики открывают: http://" << address << ":" << port << "/\n";
    std::cout << "Страница учителя:  http://" << classroom::host::addresses_of(options.listen).front() << ":" << port
              << "/teacher\n";
    std::cout << "Код учителя: " << options.teacher_code << "\n" << std::flush;
    // SIGINT and SIGTERM end it; every acknowledged result is on disk
    // already, and the one being written is finished first.
    server.run(true);
    std::cout << "Сервер остановлен; zachet: " << server.log().count() << " результатов\n";
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "modeltest-classroom: " << failure.what() << "\n";
    return 1;
  }
}
