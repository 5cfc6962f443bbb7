// Debian's real HAProxy as a process the test owns, with docs/haproxy.cfg
// as the project ships it: only its address and the servers' lines put in
// (each server on 127.0.0.1, HAProxy's connections to them from the one
// address the servers trust as their proxy), and a stats socket in the
// test's folder, from which the tests read which servers HAProxy takes as
// up. Over plain HTTP the students' side has no TLS (its HTTPS address and
// its redirect taken out); with a certificate given, both are kept, the
// HTTPS address on a port of its own.
#pragma once

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <sstream>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "classroom/server_process.hpp"

namespace classroom_test {

inline const std::string haproxy_path = "/usr/sbin/haproxy";
// The address HAProxy speaks to the servers from (--trusted-proxy).
inline const std::string proxy_source = "127.0.0.9";

inline void replace_once(std::string& text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
}

inline const std::string tls_bind = "bind :443 ssl crt /etc/haproxy/school.pem";
inline const std::string redirect_line = "    http-request redirect scheme https code 307 unless { ssl_fc }\n";

struct Haproxy {
  reliability::Child child;
  int port = 0;      // plain HTTP
  int tls_port = 0;  // HTTPS, with a certificate
  fs::path stats;    // its stats socket

  // Starts it in `dir` before the servers on `ports` and waits until it
  // answers /healthz from `pc` (with `certificate`, the school's PEM, only
  // until it answers there at all: over plain HTTP it then sends everyone
  // to HTTPS). Check HasFatalFailure() after.
  void start(const fs::path& dir, const std::vector<int>& ports, const std::string& pc,
             const fs::path& certificate = {}) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(fs::exists(haproxy_path)) << "haproxy is not installed";
    std::string config = read_file(fs::path(MODELTEST_SOURCE_DIR) / "docs" / "haproxy.cfg");
    port = free_port();
    replace_once(config, "bind :80\n", "bind 127.0.0.1:" + std::to_string(port) + "\n");
    if (certificate.empty()) {
      const std::size_t at = config.find("    " + tls_bind);
      ASSERT_NE(at, std::string::npos);
      config.erase(at, config.find('\n', at) + 1 - at);
      replace_once(config, redirect_line, "");
    } else {
      tls_port = free_port();
      replace_once(config, tls_bind, "bind 127.0.0.1:" + std::to_string(tls_port) + " ssl crt " + certificate.string());
    }
    stats = dir / "haproxy-stats.sock";
    replace_once(config, "global\n", "global\n    stats socket " + stats.string() + " mode 600\n");
    std::string lines;
    for (std::size_t i = 0; i < ports.size(); ++i)
      lines += (i ? "\n    " : "") + std::string("server room") + std::to_string(i + 1) + " 127.0.0.1:" +
               std::to_string(ports[i]) + " source " + proxy_source;
    replace_once(config, "server room1 10.0.0.11:8066\n    server room2 10.0.0.12:8066", lines);
    if (::geteuid() != 0) {  // only root may change to the haproxy user
      replace_once(config, "    user haproxy\n", "");
      replace_once(config, "    group haproxy\n", "");
    }
    write_file(dir / "haproxy.cfg", config);
    const auto check = reliability::run_child(dir, {haproxy_path, "-c", "-f", (dir / "haproxy.cfg").string()});
    ASSERT_EQ(check.status, 0) << check.output;
    child = reliability::start_child(dir, {haproxy_path, "-db", "-f", (dir / "haproxy.cfg").string()});
    std::string last;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(50ms)) {
      const auto r = Client(port, pc).Get("/healthz");
      if (r && r->status == (certificate.empty() ? 200 : 307)) return;
      last = r ? std::to_string(r->status) + " " + r->body : r.error;
    }
    ::kill(child.pid, SIGTERM);
    const std::string printed = reliability::finish_child(child).output;
    child.pid = -1;
    FAIL() << "haproxy did not answer: " << last << "\n" << printed;
  }
  // What the stats socket answers to `command` ("show stat"), or "" when it
  // cannot be reached.
  std::string ask(const std::string& command) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return "";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, stats.c_str(), sizeof address.sun_path - 1);
    std::string answer;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::write(fd, (command + "\n").data(), command.size() + 1) == static_cast<ssize_t>(command.size() + 1)) {
      char buf[4096];
      for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) answer.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return answer;
  }
  // The status HAProxy gives server `name` of the backend ("UP", "DOWN",
  // "UP 1/2"...), from `show stat`; "" when it is not listed.
  std::string status_of(const std::string& name) const {
    std::istringstream lines(ask("show stat"));
    std::vector<std::string> head;
    for (std::string line; std::getline(lines, line);) {
      std::vector<std::string> fields;
      std::istringstream cells(line[0] == '#' ? line.substr(2) : line);
      for (std::string cell; std::getline(cells, cell, ',');) fields.push_back(cell);
      if (line[0] == '#') {
        head = fields;
        continue;
      }
      const auto column = [&](const std::string& title) -> std::string {
        for (std::size_t i = 0; i < head.size() && i < fields.size(); ++i)
          if (head[i] == title) return fields[i];
        return "";
      };
      if (column("pxname") == "classroom" && column("svname") == name) return column("status");
    }
    return "";
  }
  ~Haproxy() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      reliability::finish_child(child);
    }
  }
};

}  // namespace classroom_test
