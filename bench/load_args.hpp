// What the classroom's load benchmarks share before they start: their
// arguments ([--short] and up to a few counts) and the open-file limit
// raised as far as this machine allows (thousands of connections).
#pragma once

#include <signal.h>
#include <sys/resource.h>

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct LoadArgs {
  bool short_run = false;  // the tests' run of a few seconds
  std::vector<int> counts;
  // The i-th count, or `fallback` when it was not given.
  int count(std::size_t i, int fallback) const { return i < counts.size() ? counts[i] : fallback; }
};

// The arguments, or nothing when there are more than `most` counts or one
// is not a number of at most six digits.
inline std::optional<LoadArgs> load_args(int argc, char** argv, std::size_t most) {
  std::vector<std::string> args(argv + 1, argv + argc);
  LoadArgs parsed;
  parsed.short_run = !args.empty() && args[0] == "--short";
  if (parsed.short_run) args.erase(args.begin());
  if (args.size() > most) return std::nullopt;
  for (const auto& a : args) {
    if (a.empty() || a.find_first_not_of("0123456789") != std::string::npos || a.size() > 6) return std::nullopt;
    parsed.counts.push_back(std::stoi(a));
  }
  return parsed;
}

// As many open files as the hard limit allows; a peer's closed connection
// an error of the write, not SIGPIPE.
inline void ready_for_connections() {
  rlimit files{};
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    files.rlim_cur = files.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &files);
  }
  ::signal(SIGPIPE, SIG_IGN);
}

}  // namespace bench
