// The classroom server as a separate process in a folder of its own, on a
// free port of 127.0.0.1, with a known teacher's code; and results as the
// students' pages send them.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <nlohmann/json.hpp>

#include "classroom/http_client.hpp"
#include "reliability/child_process.hpp"
#include "support/program_run.hpp"

namespace classroom_test {

namespace fs = std::filesystem;
using reliability::read_file;
using reliability::write_file;

inline const std::string server_path = MODELTEST_BINARY_DIR "/src/classroom/modeltest-classroom";
inline const std::string teacher_code = "TEST-CODE";

struct ServerProcess {
  fs::path dir;
  reliability::Child child;
  int port = 0;
  std::string printed;
  std::string run;  // the class run's identity, as /api/hello gives it
  std::vector<std::string> env;  // more of the server's environment, NAME=value
  std::vector<std::string> launcher;  // what the server is started under (prlimit ...), or nothing

  // Starts the server in `dir` (its site in dir/site) and waits for the
  // line that gives its address.
  void start(const fs::path& where, std::vector<std::string> extra = {}) {
    dir = where;
    fs::create_directories(dir / "site");
    write_file(dir / "site" / "index.html", "<!DOCTYPE html><title>test</title>");
    std::vector<std::string> argv = launcher;
    for (const std::string& a : {std::string("env"), "MODELTEST_TEACHER_CODE=" + teacher_code}) argv.push_back(a);
    argv.insert(argv.end(), env.begin(), env.end());
    for (const std::string& a : {server_path, std::string("--listen"), std::string("127.0.0.1"), std::string("--port"),
                                 std::string("0"), std::string("--site"), (dir / "site").string()})
      argv.push_back(a);
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = reliability::start_child(dir, argv);
    printed.clear();
    // The teacher's page, then the code: the start's last line, each line
    // written (and flushed) on its own.
    const std::regex address("http://127\\.0\\.0\\.1:([0-9]+)/teacher\n(.|\n)*Код учителя: [^\n]*\n");
    std::smatch m;
    char buf[4096];
    while (!std::regex_search(printed, m, address)) {
      const ssize_t n = ::read(child.output_fd, buf, sizeof buf);
      if (n <= 0) return;  // ended before it listened
      printed.append(buf, static_cast<std::size_t>(n));
    }
    port = std::stoi(m[1]);
    const Result hello =
        client().Post("/api/hello", "{\"page\":\"00000000-0000-4000-8000-000000000000\"}", "application/json");
    if (hello && hello->status == 200) run = nlohmann::json::parse(hello->body).value("run", "");
  }
  void kill_now() {
    ::kill(child.pid, SIGKILL);
    reliability::finish_child(child);
    child.pid = -1;
  }
  reliability::ChildResult stop() {
    ::kill(child.pid, SIGTERM);
    const auto r = reliability::finish_child(child);
    child.pid = -1;
    return r;
  }
  ~ServerProcess() {
    if (child.pid > 0) kill_now();
  }
  // A client on a PC of its own: 127.0.0.1 is the teacher's PC, a
  // student's is 127.0.0.2 and on.
  Client client(const std::string& source = "127.0.0.1") const { return Client(port, source); }
};

// The server's resident memory in KB, from /proc.
inline long resident_kb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

// A student's result as a page sends it.
struct Student {
  std::string id;
  std::string name;  // UTF-8
  std::array<int, 16> rows;
  int focus_lost;
  std::string body(const std::string& run) const {
    std::string s = "{\"id\":\"" + id + "\",\"run\":\"" + run + "\",\"name\":\"" + name + "\",\"rows\":[";
    for (int q = 0; q < 16; ++q) s += (q ? "," : "") + std::to_string(rows[q]);
    return s + "],\"focusLost\":" + std::to_string(focus_lost) + "}";
  }
  // The record the log must hold, worked out here from the answer key.
  std::string record() const {
    std::string name866;
    cp866::to_cp866(name, name866);
    name866.resize(12, ' ');
    std::string trail;
    int right = 0;
    for (int q = 0; q < 16; ++q) {
      const bool ok = rows[q] == e2e::right_options[q];
      trail += ok ? '+' : '-';
      right += ok;
    }
    return "\"" + name866 + "\"," + reliability::grade_for(right) + ",\"" + trail + "\"\r\n";
  }
};

// Student k of a class: a name of its own (Cyrillic and Latin), answers
// that differ from student to student.
inline Student student(int k) {
  static const char* names[] = {"Иванов", "Petrova", "Сидоров-2", "Ёжикова А", "Кузнецов", "Smith J."};
  Student s;
  char id[37];
  std::snprintf(id, sizeof id, "%08x-0000-4000-8000-%012x", 0x5eed0000u + static_cast<unsigned>(k), k * 7919u);
  s.id = id;
  s.name = std::string(names[k % 6]) + std::to_string(k);
  for (int q = 0; q < 16; ++q)
    s.rows[q] = (q * 7 + k * 3) % 5 < 3 ? e2e::right_options[q] : (e2e::right_options[q] + k + q) % 4 + 1;
  s.focus_lost = k % 3;
  return s;
}

inline Result post_result(Client& c, const std::string& body) {
  return c.Post("/api/results", body, "application/json");
}

// The teacher's session cookie ("name=value") of a sign-in with `code` at
// `at` ("" for the server's own class, "/k/CODE" for a class's), from the
// PC `from`; "" when it is refused.
// `set_cookie`, when given, gets the whole Set-Cookie line.
inline std::string teacher_cookie(const ServerProcess& server, const std::string& code = teacher_code,
                                  const std::string& at = "", const std::string& from = "127.0.0.1",
                                  std::string* set_cookie = nullptr) {
  const Result r = server.client(from).Post(at + "/teacher/login", nlohmann::json{{"code", code}}.dump(),
                                            "application/json");
  if (!r || r->status != 200) return "";
  const std::string cookie = r->get_header_value("Set-Cookie");
  if (set_cookie) *set_cookie = cookie;
  return cookie.substr(0, cookie.find(';'));
}

// A client of the PC `from` with the teacher's session of `code` at `at`.
inline Client signed_in(const ServerProcess& server, const std::string& code = teacher_code,
                        const std::string& at = "", const std::string& from = "127.0.0.1") {
  Client c = server.client(from);
  c.set_default_headers({{"Cookie", teacher_cookie(server, code, at, from)}});
  return c;
}

// A program the server runs instead of a browser: it notes each address it
// is given, one a line.
inline fs::path make_opener(const fs::path& dir) {
  const fs::path opener = dir / "opener.sh";
  write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + (dir / "opened").string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  return opener;
}

// The lines the opener was given, once it has been given `count`.
inline std::vector<std::string> opened(const fs::path& dir, std::size_t count) {
  std::vector<std::string> lines;
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10); std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    lines = reliability::lines_of(fs::exists(dir / "opened") ? read_file(dir / "opened") : "");
    if (lines.size() >= count) break;
  }
  return lines;
}

// Whether the child ends by itself within `wait` (not reaped).
inline bool ends_within(const reliability::Child& child, std::chrono::milliseconds wait) {
  for (const auto deadline = std::chrono::steady_clock::now() + wait; std::chrono::steady_clock::now() < deadline;
       std::this_thread::sleep_for(std::chrono::milliseconds(20))) {
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(child.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      return true;
  }
  return false;
}

}  // namespace classroom_test
