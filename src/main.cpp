// The desktop program: the classroom test in its window, the results in the
// file `zachet` of the current directory (with --menu, the menu entry's
// option, of ~/modeltest/). With --roster FILE it shows the roster of an
// earlier class's results file and writes nothing; with --tables FILE it
// writes the class as FILE.csv and FILE.xlsx, without a window.
#include <iostream>
#include <string>
#include <vector>

#include "platform/sdl/window_subject.hpp"
#include "results/file_store.hpp"
#include "run/run_program.hpp"
#include "start_folder.hpp"

#ifdef MODELTEST_HAVE_TABLES
#include "results/table_files.hpp"
constexpr bool with_tables = true;
#else
constexpr bool with_tables = false;
#endif

#ifdef _WIN32
#include <windows.h>
#include <shellapi.h>

#include "console/windows_console.hpp"

namespace {

// The arguments in UTF-8 from the system's wide ones: argv holds them in
// the code page of the moment, which has no room for every file name.
std::vector<std::string> utf8_arguments() {
  std::vector<std::string> args;
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return args;
  for (int i = 1; i < count; ++i) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string arg(size > 0 ? size - 1 : 0, '\0');
    if (size > 1) WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, arg.data(), size, nullptr, nullptr);
    args.push_back(std::move(arg));
  }
  LocalFree(wide);
  return args;
}

}  // namespace
#endif

int main(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  // Typed in cmd (--tables, a refused argument): the lines in its window.
  windows_console::join_parent_console(std::cout, std::cerr);
  const std::vector<std::string> args = utf8_arguments();
#else
  const std::vector<std::string> args(argv + 1, argv + argc);
#endif
  start_folder::Command command;
  if (auto status = start_folder::read_command(args, command, std::cerr, with_tables)) return *status;
  switch (command.mode) {
    case start_folder::Mode::tables:
#ifdef MODELTEST_HAVE_TABLES
      return tables::write_tables(command.file, std::cout, std::cerr);
#else
      return 2;  // refused by read_command
#endif
    case start_folder::Mode::roster: {
      // Only read: the store is never started, so nothing is made, locked
      // or kept.
      results::FileStore store(command.file);
      sdl_platform::set_window_subject(command.file);
      return run::roster_main(store, command.file);
    }
    case start_folder::Mode::test:
      break;
  }
  if (auto status = start_folder::enter(args, start_folder::home_folder(), std::cerr)) return *status;
  results::FileStore store;
  return run::run_main(store);
}
