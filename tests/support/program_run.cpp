/*
 * Runs the program on a script inside a new temporary folder and reads the results file back
 * before that folder is removed. The working directory belongs to the whole process, so two runs
 * must not overlap.
 */
#include "support/program_run.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "results/file_store.hpp"
#include "run/run_program.hpp"

namespace e2e {

Outcome run_program_with(std::string_view script, const headless::Options& options) {
  namespace fs = std::filesystem;
  static int counter = 0;
  // The process id separates test processes running at once, and the counter separates runs within
  // one process.
  const fs::path dir = fs::temp_directory_path() /
                       ("modeltest-e2e-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path old = fs::current_path();
  fs::current_path(dir);
  Outcome out;
  try {
    const headless::RunResult r = headless::run(script, [] {
      results::FileStore store;
      run::run_program(store);
    }, options);
    out.status = r.status;
    out.message = r.message;
  } catch (...) {
    // The old directory comes back before the rethrow, so a failed run leaves later relative paths
    // intact.
    fs::current_path(old);
    fs::remove_all(dir);
    throw;
  }
  std::ifstream in("zachet", std::ios::binary);
  if (in) {
    out.zachet_exists = true;
    std::stringstream s;
    s << in.rdbuf();
    out.zachet = s.str();
  }
  fs::current_path(old);
  fs::remove_all(dir);
  return out;
}

std::string answer_lines(const int (&options)[16]) {
  std::string s;
  for (const int o : options) {
    // The marker starts on option 1: option 3 gives "key Down x2", option 1 only Enter.
    if (o > 1) s += "key Down x" + std::to_string(o - 1) + "\n";
    s += "key Enter\n";
  }
  return s;
}

std::string read_script(const std::string& name) {
  std::ifstream in(std::string(MODELTEST_SOURCE_DIR) + "/tests/scripts/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("no script " + name);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace e2e
