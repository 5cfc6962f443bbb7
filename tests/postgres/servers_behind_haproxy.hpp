// Three classroom servers on one database URI, behind Debian's HAProxy
// (tests/classroom/haproxy_process.hpp), each in a folder of its own under
// `dir`: what the tests of a district's faults start with.
#pragma once

#include <string>
#include <vector>

#include "classroom/class_load.hpp"
#include "classroom/haproxy_process.hpp"

namespace classroom_test {

struct ServersBehindHaproxy {
  ServerProcess servers[3];
  Haproxy balancer;

  // Check HasFatalFailure() after.
  void start(const fs::path& dir, const std::string& uri) {
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
      servers[i].start(dir / ("room" + std::to_string(i + 1)), {"--database", uri, "--trusted-proxy", proxy_source});
      ASSERT_GT(servers[i].port, 0) << servers[i].printed;
      ports.push_back(servers[i].port);
    }
    balancer.start(dir, ports, pc_address(5, 0));
  }
};

}  // namespace classroom_test
