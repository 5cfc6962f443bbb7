// modeltest-script SCRIPT [--shots DIR] [--trace FILE] [--frames FILE] [--roster FILE]
// Runs the program on the headless platform with keys from SCRIPT, in the
// current directory, on a virtual clock (with --roster, as the desktop
// program's --roster: the roster of that results file, nothing written). Exits with the program's status; 2
// for a malformed script, 3 when the script ends while the program waits.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "console/errors.hpp"
#include "platform/headless/headless.hpp"
#include "results/file_store.hpp"
#include "run/run_program.hpp"

namespace {

std::string roster_file;  // the results file of --roster, or empty for a run

void program() {
  if (roster_file.empty()) {
    results::FileStore store;
    run::run_program(store);
  } else {
    results::FileStore store(roster_file);
    run::show_kept_roster(store, roster_file);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string script_path;
  headless::Options options;
  const char* usage = "usage: modeltest-script SCRIPT [--shots DIR] [--trace FILE] [--frames FILE] [--roster FILE]\n";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--shots" || arg == "--trace" || arg == "--frames") && i + 1 < argc) {
      (arg == "--shots" ? options.shots_dir : arg == "--trace" ? options.trace_path : options.frames_path) = argv[++i];
    } else if (arg == "--roster" && i + 1 < argc && roster_file.empty() && argv[i + 1][0] != '\0') {
      roster_file = argv[++i];
    } else if (script_path.empty() && !arg.empty() && arg[0] != '-') {
      script_path = arg;
    } else {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  if (script_path.empty()) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  std::ifstream in(script_path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "modeltest-script: cannot read %s\n", script_path.c_str());
    return 2;
  }
  std::stringstream text;
  text << in.rdbuf();
  try {
    const headless::RunResult r = headless::run(text.str(), program, options);
    if (r.status == 1 && !r.message.empty()) std::fprintf(stderr, "modeltest: %s\n", r.message.c_str());
    if (r.status == headless::script_ended_status) std::fprintf(stderr, "%s\n", r.message.c_str());
    return r.status;
  } catch (const headless::ScriptError& e) {
    std::fprintf(stderr, "%s: %s\n", script_path.c_str(), e.what());
    return 2;
  }
}
