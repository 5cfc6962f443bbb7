// Running the script driver as a separate process, the way a teacher's
// machine runs the program: its own directory, its exit status or the signal
// that ended it, and what it printed. Also the scripts of whole turns that
// the reliability tests share.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "console/cp866.hpp"
#include "support/program_run.hpp"

namespace reliability {

namespace fs = std::filesystem;

inline const std::string driver_path = MODELTEST_BINARY_DIR "/modeltest-script";

struct ChildResult {
  bool exited = false;  // ended by itself (else by a signal)
  int status = -1;      // exit status when exited
  int signal = 0;       // the signal that ended it otherwise
  std::string output;   // what it wrote to stderr and stdout
};

// A fresh, empty directory under the system's temporary directory.
inline fs::path fresh_directory(const std::string& what) {
  static int counter = 0;
  const fs::path dir = fs::temp_directory_path() /
                       ("modeltest-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A started child: its pid and the pipe that collects its output.
struct Child {
  pid_t pid = -1;
  int output_fd = -1;
};

// Starts argv in `dir` with no standard input; output goes to a pipe.
// `extra_env` ("NAME=value") is added to the environment. Everything the
// child needs is prepared before the fork.
inline Child start_child(const fs::path& dir, const std::vector<std::string>& argv,
                         const std::vector<std::string>& extra_env = {}) {
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> env;
  for (char** e = environ; *e; ++e) env.push_back(*e);
  for (const std::string& e : extra_env) env.push_back(const_cast<char*>(e.c_str()));
  env.push_back(nullptr);
  const std::string where = dir.string();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) std::abort();
  const pid_t pid = ::fork();
  if (pid < 0) std::abort();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(pipe_fds[1], 1);
    ::dup2(pipe_fds[1], 2);
    if (::chdir(where.c_str()) != 0) ::_exit(126);
    ::execvpe(args[0], args.data(), env.data());
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  return {pid, pipe_fds[0]};
}

// Waits for the child to end and collects what it printed.
inline ChildResult finish_child(const Child& c) {
  ChildResult r;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(c.output_fd, buf, sizeof buf)) > 0) r.output.append(buf, static_cast<std::size_t>(n));
  ::close(c.output_fd);
  int st = 0;
  while (::waitpid(c.pid, &st, 0) < 0) {
  }
  r.exited = WIFEXITED(st);
  r.status = r.exited ? WEXITSTATUS(st) : -1;
  r.signal = WIFSIGNALED(st) ? WTERMSIG(st) : 0;
  return r;
}

inline ChildResult run_child(const fs::path& dir, const std::vector<std::string>& argv) {
  return finish_child(start_child(dir, argv));
}

// Writes `script` to DIR/script.txt and runs the driver on it in DIR.
inline ChildResult run_driver(const fs::path& dir, const std::string& script) {
  write_file(dir / "script.txt", script);
  return run_child(dir, {driver_path, "script.txt"});
}

// For messages: how a child ended.
inline std::string describe(const ChildResult& r) {
  std::string s = r.exited ? "exit status " + std::to_string(r.status) : "signal " + std::to_string(r.signal);
  return s + ", output: " + r.output;
}

// --- whole turns -----------------------------------------------------------------

// One student of a scripted run: the name as typed (UTF-8), the option
// chosen for each question, and what the log must hold for the student.
struct Student {
  std::string typed_name;
  int options[16];
  std::string record;  // the 37 bytes of the record
};

inline char grade_for(int right) { return right >= 15 ? '5' : right >= 12 ? '4' : right >= 9 ? '3' : '2'; }

// A student named `name` (UTF-8 letters and digits, at most 12) who answers
// the first `right` questions right and the others wrong.
inline Student student_with(const std::string& name, int right) {
  Student s;
  s.typed_name = name;
  std::string trail;
  for (int q = 0; q < 16; ++q) {
    const int r = e2e::right_options[q];
    s.options[q] = q < right ? r : r % 4 + 1;
    trail += q < right ? '+' : '-';
  }
  std::string stored;
  cp866::to_cp866(name, stored);
  stored.resize(12, ' ');
  s.record = "\"" + stored + "\"," + grade_for(right) + ",\"" + trail + "\"\r\n";
  return s;
}

// The script steps of one turn, one key press a line, so that a step can be
// put between any two keys: the name, Enter, the space bar after the rules,
// a key after each title word, the answers, the space bar (to the reward
// after a 5, thrown away after other marks), the teacher's "Ю" and the reply.
// `teacher_key` receives the index in `steps` of the "Ю" line.
inline void add_turn(std::vector<std::string>& steps, const Student& s, bool another, std::size_t& teacher_key) {
  std::string name;
  cp866::to_cp866(s.typed_name, name);
  for (const char ch : name) steps.push_back("type " + cp866::to_utf8(std::string(1, ch)));
  steps.push_back("key Enter");
  steps.push_back("key Space");
  steps.push_back("key Space");
  steps.push_back("key Space");
  for (const int o : s.options) {
    for (int d = 1; d < o; ++d) steps.push_back("key Down");
    steps.push_back("key Enter");
  }
  steps.push_back("key Space");
  teacher_key = steps.size();
  steps.push_back("type Ю");
  steps.push_back(another ? "type Д" : "type Н");
  steps.push_back("key Enter");
}

// The lines of a text, without their line ends.
inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

inline std::string join_lines(const std::vector<std::string>& steps) {
  std::string s;
  for (const std::string& line : steps) s += line + "\n";
  return s;
}

}  // namespace reliability
