// modeltest-classroom: the teacher's PC serves the test to a whole class
// and keeps every result in one zachet.
//   modeltest-classroom [--port N] [--listen ADDRESS] [--resume] [--site DIR]
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "classroom/host.hpp"
#include "classroom/server.hpp"
#include "classroom/teacher_gate.hpp"

namespace {

// A code set by hand is at least this long, as the made one is.
constexpr std::size_t min_code_length = 8;

const char* usage =
    "usage: modeltest-classroom [--port N] [--listen ADDRESS] [--resume] [--site DIR]\n"
    "  --port N          the port the students' PCs open (default 8066; 0 picks a free one)\n"
    "  --listen ADDRESS  the address to listen on (default 0.0.0.0: every network of this PC)\n"
    "  --resume          continue the class of this folder's zachet instead of starting a new one\n"
    "  --site DIR        serve the browser version of that folder instead of the one built in\n"
    "The teacher's code is made at start; MODELTEST_TEACHER_CODE sets one instead.\n";

}  // namespace

int main(int argc, char** argv) {
  classroom::ServerOptions options;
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
      options.site = argv[++i];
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
  if (options.site.empty() && !classroom::has_built_in_site()) {
    std::cerr << "modeltest-classroom: the browser version is not built into this program;"
                 " give its folder with --site DIR\n";
    return 2;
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
      std::cout << "Прошлый zachet сохранён: " << server.log().kept_copy().string() << "\n";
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
