// modeltest-classroom: the teacher's PC serves the test to a whole class
// and keeps every result in one zachet.
//   modeltest-classroom [--port N] [--listen ADDRESS] [--resume] [--site DIR] [--open | --menu]
//                       [--trusted-proxy ADDRESS]... [--database URI]
//   modeltest-classroom --database URI --import FOLDER [--name NAME]
#include <utility>  // before Asio, whose awaitable.hpp needs std::exchange

#include <boost/asio.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "classroom/stores/class_log.hpp"
#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "console/utf8_wide.hpp"
#include "console/windows_console.hpp"
#endif

#include "classroom/edge/host.hpp"
#include "classroom/edge/plural.hpp"
#ifdef MODELTEST_MENU_WINDOW
#include "classroom/window/menu_window.hpp"
#endif
#ifndef _WIN32
#include "classroom/classes/pg_classes.hpp"
#endif
#include "classroom/edge/server.hpp"
#include "classroom/teacher/teacher_gate.hpp"

namespace {

const char* usage =
    "usage: modeltest-classroom [--port N] [--listen ADDRESS] [--resume] [--site DIR] [--open | --menu]\n"
    "                           [--trusted-proxy ADDRESS]...\n"
    "  --port N          the port the students' PCs open (default 8066; 0 picks a free one)\n"
    "  --listen ADDRESS  the address to listen on (default 0.0.0.0: every network of this PC)\n"
    "  --resume          continue the class of this folder's zachet instead of starting a new one\n"
    "  --site DIR        serve the browser version of that folder instead of the one built in\n"
    "  --open            open the teacher's page in this PC's browser, signed in\n"
    "  --menu            the start from the menu: the class folder ~/modeltest/класс, the teacher's page\n"
    "                    opened; the class goes on when it was not ended and was written to within 40 minutes;\n"
    "                    on a desktop a window of its own shows the addresses and the code until stopped\n"
    "  --trusted-proxy ADDRESS  a load balancer (HAProxy's send-proxy-v2) in front of this server: its\n"
    "                    connections name the students' addresses in a PROXY header; may be given again\n"
    "  --database URI    keep the classes in PostgreSQL instead of this folder (a libpq URI such as\n"
    "                    postgresql://teacher@db.school/modeltest; MODELTEST_DATABASE_URI gives it too);\n"
    "                    any number of servers on one database serve the same classes. A password in the\n"
    "                    URI is seen by every user of the PC in the list of processes: keep it in\n"
    "                    PGPASSWORD or ~/.pgpass instead\n"
    "  --import FOLDER   take the class of that folder (its zachet and journal) into the database once,\n"
    "                    print the class's code and end\n"
    "  --name NAME       the imported class's name (default: the folder's name)\n"
    "The teacher's code is made at start; MODELTEST_TEACHER_CODE sets one instead. On a database the\n"
    "first server keeps its code (hashed) for the class, and every later server needs the same code\n"
    "in MODELTEST_TEACHER_CODE.\n";

// Paths are UTF-8 in the program on every system: the path a UTF-8 text
// names (its way back is classroom::utf8_path).
std::filesystem::path path_from_utf8(const std::string& text) { return std::u8string(text.begin(), text.end()); }
using classroom::utf8_path;

#ifdef _WIN32
// The command line as UTF-8: the narrow arguments Windows gives are in the
// ANSI code page, which has no room for most folder names.
std::vector<std::string> windows_arguments() {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  for (int i = 0; wide && i < count; ++i) {
    args.push_back(utf8_from_wide(wide[i]));
  }
  LocalFree(wide);
  return args;
}
#endif

// Whether a server answers on this PC's port: the one of an earlier start,
// still running.
bool server_answers(int port) {
  boost::asio::io_context io;
  boost::asio::ip::tcp::socket socket(io);
  boost::system::error_code ec;
  socket.connect({boost::asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)}, ec);
  return !ec;
}

// What the start tells the teacher: printed, and on a desktop with no
// terminal (a start from the menu) shown in the server's own window as
// well, with every notice that comes later.
class Teller {
 public:
  explicit Teller(bool windowed) : windowed_(windowed) {}
  // A line of the start, on stdout (`error`: on stderr).
  void line(const std::string& text, bool error = false) {
    std::lock_guard lock(mutex_);
    (error ? std::cerr : std::cout) << text << "\n" << std::flush;
    lines_.push_back(text);
  }
  // A line that came later, from any thread.
  void notice(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::cout << text << "\n" << std::flush;
#ifdef MODELTEST_MENU_WINDOW
    if (menu_) menu_->notice(text);
    else notices_.push_back(text);
#endif
  }
  bool windowed() const { return windowed_; }

#ifdef MODELTEST_MENU_WINDOW
  // Shows the window with what was said so far, until the teacher stops
  // the server (true) or the server ends by itself (false). `open_page`
  // for Enter. Without a window (it could not be had) waits for the
  // server's end instead.
  bool show(const std::string& heading, bool server_running, const std::function<void()>& open_page) {
    {
      std::lock_guard lock(mutex_);
      menu_ = std::make_shared<menu_window::Menu>(heading, lines_, server_running);
      for (const std::string& notice : notices_) menu_->notice(notice);
      if (ended_) menu_->server_ended();
    }
    std::string why;
    const auto outcome = menu_->run(open_page, why);
    if (outcome == menu_window::Menu::Outcome::display_lost)
      std::cerr << "modeltest-classroom: окно сервера не открылось или закрылось (" << why
                << "); сервер работает дальше, его останавливает сигнал SIGTERM\n";
    return outcome == menu_window::Menu::Outcome::stop_asked;
  }
  void server_ended() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    if (menu_) menu_->server_ended();
  }
#endif

 private:
  bool windowed_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
#ifdef MODELTEST_MENU_WINDOW
  std::shared_ptr<menu_window::Menu> menu_;
  std::vector<std::string> notices_;  // before the window is shown
  bool ended_ = false;
#endif
};

// Opens `url` in the teacher's browser without waiting for it; a browser
// that cannot be started, or whose opener fails later, is told as a notice
// naming `shown` (the page without its one-time part) instead.
void open_browser(Teller& teller, const std::string& url, const std::string& shown) {
  const auto failed = [&teller, shown](const std::string& why) {
    teller.notice("Не удалось открыть браузер: " + why + ". Откройте в браузере " + shown +
                  " и войдите с кодом учителя.");
  };
#ifdef _WIN32
  std::string why;
  if (!classroom::host::open_in_browser(url, why)) failed(why);
#else
  std::string why;
  if (!classroom::host::start_browser(url, why, failed)) failed(why);
#endif
}

// The start from the menu could not have its folder or its port: when a
// server of an earlier start is there, its teacher's page is opened (the
// teacher signs in with the code in its window).
int earlier_server(Teller& teller, int port) {
  if (!server_answers(port)) return 1;
  const std::string page = "http://127.0.0.1:" + std::to_string(port) + "/teacher";
  teller.line("Сервер класса уже запущен на этом компьютере (порт " + std::to_string(port) +
                  "). Открываем его страницу учителя: войдите с кодом учителя, который показан в окне"
                  " первого сервера.",
              true);
  open_browser(teller, page, page);
#ifdef MODELTEST_MENU_WINDOW
  if (teller.windowed()) teller.show("Сервер класса уже работает на этом компьютере", false, [&] {
      open_browser(teller, page, page);
    });
#endif
  return 1;
}

// A start from the menu that cannot serve: on a desktop, what went wrong
// stays in a window until the teacher has read it.
int failed_start(Teller& teller, const std::string& why) {
  teller.line("modeltest-classroom: " + why, true);
#ifdef MODELTEST_MENU_WINDOW
  if (teller.windowed()) teller.show("Сервер класса не запустился", false, [] {});
#endif
  return 1;
}

#ifndef _WIN32
// --import: the folder's class made a class of the database, once. The
// teacher's code is the one given, or one made here and printed.
int import_class(const std::string& uri, const std::filesystem::path& folder, std::string name, const char* given_code) {
  namespace pg = classroom::pg;
  const std::string code = given_code && *given_code ? given_code : classroom::new_teacher_code();
  if (name.empty()) {
    std::filesystem::path whole = std::filesystem::absolute(folder).lexically_normal();
    if (!whole.has_filename()) whole = whole.parent_path();
    name = utf8_path(whole.filename());
  }
  try {
    pg::Connection db(uri);
    pg::migrate(db);
    const std::string short_code = classroom::new_class_code();
    const std::int64_t id = pg::import_folder(db, folder, name, short_code, code);
    const pg::Rows count = db.exec("SELECT count(*) FROM results WHERE class_id = $1", {std::to_string(id)});
    std::cout << "Класс «" << name << "» перенесён в базу данных: "
              << classroom::results_count(std::stoll(count.at(0).at(0))) << "\n"
              << "Код класса: " << short_code << "\n";
    if (!(given_code && *given_code)) std::cout << "Код учителя: " << code << "\n";
    return 0;
  } catch (const pg::ImportRefused& refused) {
    std::cerr << "modeltest-classroom: " << refused.what() << "; nothing was added\n";
    return 1;
  } catch (const std::exception& failure) {
    std::cerr << "modeltest-classroom: " << failure.what() << "\n";
    return 1;
  }
}

// The database made ready for a server: its schema brought up to this
// program's, the servers' own class found (its teacher's code checked) or
// made with this server's code, and the classes and sessions of it given
// to the server.
// In `warning`, the line to print when the database's commits are not
// kept on its disk once they returned (its fsync off, or synchronous_commit
// off for this server's sessions), else "".
void open_database(const std::string& uri, const char* given_code, classroom::ServerOptions& options,
                   std::string& warning) {
  namespace pg = classroom::pg;
  // A connection for each of the server's threads that answer with the
  // database (its 4 workers, its 2 sign-ins): the results of the workers
  // commit at once, and a sign-in never waits for a worker's connection.
  auto pool = std::make_shared<pg::Pool>(uri, 6);
  std::int64_t own = 0;
  {
    const auto db = pool->lease();
    pg::migrate(*db);
    const std::string settings = db->durability();  // "fsync=on synchronous_commit=on"
    const bool flushed = settings.starts_with("fsync=on ") && !settings.ends_with(" synchronous_commit=off");
    warning = flushed ? ""
                      : "Внимание: база данных " + db->where() + " не сохраняет результаты на диск надёжно (" +
                            settings + "): принятые результаты могут пропасть при сбое питания или системы." +
                            " Включите fsync и synchronous_commit в postgresql.conf базы данных.";
    if (!(given_code && *given_code) && pg::default_class_exists(*db))
      throw pg::TeacherCodeRefused("database " + db->where() +
                                   ": its class has a teacher's code already; give this server the same code in"
                                   " MODELTEST_TEACHER_CODE");
    try {
      own = pg::open_default_class(*db, options.teacher_code);
    } catch (const pg::TeacherCodeRefused& refused) {
      throw pg::TeacherCodeRefused(std::string(refused.what()) + "; MODELTEST_TEACHER_CODE must be that code");
    }
  }
  options.classes = std::make_shared<pg::PgClasses>(pool, own);
  options.sessions = std::make_shared<pg::PgSessions>(pool);
  options.resume = true;
}
#endif

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The lines go out as UTF-8 (as wide characters to a console window);
  // the arguments come in as UTF-8; a start
  // with no arguments at all (a double-click on the program) is a start
  // from the menu.
  SetConsoleOutputCP(CP_UTF8);
  windows_console::write_wide_when_console(std::cout, GetStdHandle(STD_OUTPUT_HANDLE));
  windows_console::write_wide_when_console(std::cerr, GetStdHandle(STD_ERROR_HANDLE));
  std::vector<std::string> windows_args = windows_arguments();
  if (windows_args.size() == 1) windows_args.push_back("--menu");
  std::vector<char*> windows_argv;
  for (std::string& arg : windows_args) windows_argv.push_back(arg.data());
  windows_argv.push_back(nullptr);
  argc = static_cast<int>(windows_args.size());
  argv = windows_argv.data();
#endif
  classroom::ServerOptions options;
  options.dir = ".";
  bool open_page = false;
  bool menu = false;
  bool port_given = false;
  std::string database;
  std::string durability_warning;  // of the database, printed at start
  std::string import_folder;
  std::string import_name;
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
      port_given = true;
    } else if (arg == "--listen" && has_value) {
      options.listen = argv[++i];
    } else if (arg == "--site" && has_value) {
      options.site = path_from_utf8(argv[++i]);
    } else if (arg == "--trusted-proxy" && has_value) {
      boost::system::error_code ec;
      const auto proxy = boost::asio::ip::make_address(argv[++i], ec);
      if (ec) {
        std::cerr << "modeltest-classroom: not an IPv4 or IPv6 address: " << argv[i] << "\n" << usage;
        return 2;
      }
      options.trusted_proxies.push_back(proxy.to_string());
    } else if (arg == "--database" && has_value) {
      database = argv[++i];
    } else if (arg == "--import" && has_value) {
      import_folder = argv[++i];
    } else if (arg == "--name" && has_value) {
      import_name = argv[++i];
    } else if (arg == "--resume") {
      options.resume = true;
    } else if (arg == "--open") {
      open_page = true;
    } else if (arg == "--menu") {
      menu = open_page = true;
    } else if (arg == "--help" || arg == "-h") {
      std::cout << usage;
      return 0;
    } else {
      std::cerr << "modeltest-classroom: unknown argument " << arg << "\n" << usage;
      return 2;
    }
  }
  if (database.empty())
    if (const char* uri = std::getenv("MODELTEST_DATABASE_URI")) database = uri;
  if ((!import_folder.empty() || !import_name.empty()) && database.empty()) {
    std::cerr << "modeltest-classroom: --import needs the database: --database URI or MODELTEST_DATABASE_URI\n"
              << usage;
    return 2;
  }
  if (!import_name.empty() && import_folder.empty()) {
    std::cerr << "modeltest-classroom: --name is the name of a class taken in with --import FOLDER\n" << usage;
    return 2;
  }
#ifdef _WIN32
  if (!database.empty()) {
    std::cerr << "modeltest-classroom: this build keeps the class in its folder only; a database needs the Linux server\n";
    return 2;
  }
#endif
  const char* code = std::getenv("MODELTEST_TEACHER_CODE");
  if (code && *code) {
    if (const std::optional<std::string> refused = classroom::teacher_code_refusal(code)) {
      std::cerr << "modeltest-classroom: " << *refused << "\n";
      return 2;
    }
  }
#ifndef _WIN32
  if (!import_folder.empty()) return import_class(database, path_from_utf8(import_folder), import_name, code);
#endif
  if (options.site.empty() && !classroom::has_built_in_site()) {
    std::cerr << "modeltest-classroom: the browser version is not built into this program;"
                 " give its folder with --site DIR\n";
    return 2;
  }
  options.teacher_code = code && *code ? code : classroom::new_teacher_code();
#ifndef _WIN32
  // On a database: the classes and sessions every server of it shares.
  if (!database.empty()) {
    if (menu) {
      std::cerr << "modeltest-classroom: --menu keeps the class in its folder; start the servers of a database"
                   " with --database alone\n";
      return 2;
    }
    try {
      open_database(database, code, options, durability_warning);
    } catch (const std::exception& failure) {
      std::cerr << "modeltest-classroom: " << failure.what() << "\n";
      return 1;
    }
  }
#endif

  classroom::host::ignore_broken_pipes();
  classroom::host::raise_file_limit();
  options.addresses = classroom::host::addresses_of(options.listen);
  // Never freed (kept in a static, so that it is no leak): an opener's
  // reaper may still tell it something as the program ends.
  static Teller* const the_teller =
#ifdef MODELTEST_MENU_WINDOW
      new Teller(menu && menu_window::display_available());
#else
      new Teller(false);
#endif
  Teller& teller = *the_teller;

  // From the menu: the class folder of its own, and the class goes on or
  // starts anew by how it was left.
  if (menu) {
    if (!port_given) options.port = 8066;
    try {
      options.dir = classroom::host::menu_class_folder();
    } catch (const std::exception& failure) {
      return failed_start(teller, failure.what());
    }
    if (!options.resume) {
      options.resume = classroom::menu_continues(options.dir, std::filesystem::file_time_type::clock::now());
      // Each class of the folder by the same rule, on its own: one still at
      // work when the server's own lesson ended keeps its run.
      options.classes_by_menu_rule = true;
    }
  }

  try {
    std::unique_ptr<classroom::ClassroomServer> made;
    try {
      made = std::make_unique<classroom::ClassroomServer>(options);
    } catch (const classroom::LogFailure& failure) {
      if (menu && options.port > 0 && server_answers(options.port)) return earlier_server(teller, options.port);
      if (menu && dynamic_cast<const classroom::LogTaken*>(&failure))
        return failed_start(teller, "в папке класса " + utf8_path(options.dir) +
                                        " уже работает другой сервер класса: остановите его или пользуйтесь им");
      if (!menu || !options.resume) throw;
      // The class to go on with cannot be read: a new one keeps it in
      // zachet-runs.
      teller.line(std::string("modeltest-classroom: ") + failure.what() + "; начинаем новый урок", true);
      options.resume = false;
      made = std::make_unique<classroom::ClassroomServer>(options);
    }
    classroom::ClassroomServer& server = *made;
    int port = -1;
    try {
      port = server.bind();
    } catch (const classroom::ListenFailure& failure) {
      // Another server on this port (one left from the last lesson, say):
      // never share it, or the class's results would go to two folders.
      if (!menu) {
        std::cerr << "modeltest-classroom: " << failure.what() << "\n";
        return 1;
      }
      if (server_answers(options.port)) return earlier_server(teller, options.port);
#ifdef _WIN32
      return failed_start(teller, failure.what());
#else
      return failed_start(teller, "не удалось начать приём учеников на порту " + std::to_string(options.port) + ": " +
                                      (failure.error ? classroom::host::russian_reason(failure.error)
                                                     : "адрес " + options.listen + " не годится"));
#endif
    }
#ifndef _WIN32
    server.stop_on_signals();
#endif
    if (!durability_warning.empty()) teller.line(durability_warning, true);
    if (menu) teller.line("Папка класса: " + utf8_path(options.dir));
    if (database.empty())
      teller.line((options.resume ? "Продолжаем урок: " : "Новый урок: ") +
                  classroom::results_count(static_cast<std::int64_t>(server.store().count())) + " в zachet");
    else
      teller.line("Класс: " + server.store().place() + ", " +
                  classroom::results_count(static_cast<std::int64_t>(server.store().count())));
    if (!server.kept_copy().empty()) teller.line("Прошлый zachet сохранён: " + utf8_path(server.kept_copy()));
    for (const std::string& address : options.addresses)
      teller.line("Ученики открывают: http://" + address + ":" + std::to_string(port) + "/");
    if (options.listen == "0.0.0.0" && options.addresses == std::vector<std::string>{"127.0.0.1"})
      teller.line("У этого компьютера нет адреса в сети: компьютеры учеников не откроют тест, пока он не подключён"
                  " к сети школы (тогда запустите сервер снова).");
    // The classes the folder has besides its own (found again at a start).
    for (classroom::Lesson* lesson : server.classes().list())
      teller.line("Класс " + lesson->name() + ": http://" + options.addresses.front() + ":" + std::to_string(port) +
                  "/k/" + lesson->code() + "/, " +
                  classroom::results_count(static_cast<std::int64_t>(lesson->store().count())));
    const std::string teacher_page = "http://" + options.addresses.front() + ":" + std::to_string(port) + "/teacher";
    teller.line("Страница учителя:  " + teacher_page);
    teller.line("Код учителя: " + options.teacher_code);

    const std::string own_page = "http://127.0.0.1:" + std::to_string(port) + "/teacher";
    std::exception_ptr serving_failed;
#ifdef _WIN32
    // The link is only for the browser: never printed. SIGINT and SIGTERM
    // (the console's Ctrl+C and its closing) end the server; every
    // acknowledged result is on disk already, and the one being written is
    // finished first.
    if (open_page) open_browser(teller, server.one_time_link(), own_page);
    server.run(true);
#else
    // Served first, on threads of its own, until SIGINT or SIGTERM (every
    // acknowledged result is on disk already, and the one being written is
    // finished first), the end of the lesson, or the window's stop.
    std::thread serving([&] {
      try {
        server.run(true);
      } catch (...) {
        serving_failed = std::current_exception();
      }
#ifdef MODELTEST_MENU_WINDOW
      teller.server_ended();
#endif
    });
    // The browser is opened beside it, never waited for: an opener may
    // run the browser in the foreground until it closes. The link is only
    // for the browser: never printed.
    if (open_page) open_browser(teller, server.one_time_link(), own_page);
#ifdef MODELTEST_MENU_WINDOW
    if (teller.windowed()) {
      const bool stop = teller.show("Сервер класса работает. Не закрывайте это окно до конца урока.", true,
                                    [&] { open_browser(teller, server.one_time_link(), own_page); });
      if (stop) server.stop();
    }
#endif
    serving.join();
    // An opener still running (a browser it keeps in the foreground) ends
    // with the server, whose page it shows.
    classroom::host::end_browsers();
#endif
    if (serving_failed) std::rethrow_exception(serving_failed);
    if (database.empty())
      std::cout << "Сервер остановлен; zachet: "
                << classroom::results_count(static_cast<std::int64_t>(server.store().count())) << "\n";
    else std::cout << "Сервер остановлен; результаты класса остаются в базе данных\n";
    const auto files = server.lesson_files();
    if (!files.empty()) {
      std::cout << "Урок закончен. Результаты в папке " << utf8_path(files.front().parent_path()) << ":";
      for (const auto& file : files) std::cout << " " << utf8_path(file.filename());
      std::cout << "\n";
    }
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "modeltest-classroom: " << failure.what() << "\n";
    return 1;
  }
}
