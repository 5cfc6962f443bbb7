// Debian's real HAProxy as a process the test owns, with docs/haproxy.cfg
// as the project ships it: only its address and the servers' lines put in
// (each server on 127.0.0.1, HAProxy's connections to them from the one
// address the servers trust as their proxy), and the health checks made
// more frequent so that the tests are short.
#pragma once

#include <signal.h>
#include <unistd.h>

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

struct Haproxy {
  reliability::Child child;
  int port = 0;

  // Starts it in `dir` before the servers on `ports` and waits until it
  // answers /healthz from `pc`. Check HasFatalFailure() after.
  void start(const fs::path& dir, const std::vector<int>& ports, const std::string& pc) {
    using namespace std::chrono_literals;
    ASSERT_TRUE(fs::exists(haproxy_path)) << "haproxy is not installed";
    std::string config = read_file(fs::path(MODELTEST_SOURCE_DIR) / "docs" / "haproxy.cfg");
    port = free_port();
    replace_once(config, "bind :80", "bind 127.0.0.1:" + std::to_string(port));
    replace_once(config, "inter 2s", "inter 200ms");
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
      if (r && r->status == 200) return;
      last = r ? std::to_string(r->status) + " " + r->body : r.error;
    }
    ::kill(child.pid, SIGTERM);
    const std::string printed = reliability::finish_child(child).output;
    child.pid = -1;
    FAIL() << "haproxy did not answer: " << last << "\n" << printed;
  }
  ~Haproxy() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      reliability::finish_child(child);
    }
  }
};

}  // namespace classroom_test
