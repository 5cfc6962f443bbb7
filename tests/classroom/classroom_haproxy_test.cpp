// Debian's real HAProxy with docs/haproxy.cfg (its addresses and ports
// replaced by this machine's free ones) in front of three servers: the
// students' PCs (127.0.0.2 and on) send hellos and results through it, each
// server sees each PC's own address, and /healthz decides which servers
// HAProxy uses.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include "classroom/haproxy_process.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;

std::string pc(int k) { return "127.0.0." + std::to_string(2 + k); }

struct BehindHaproxy : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-haproxy");
  ServerProcess servers[3];
  Haproxy balancer;
  int port = 0;

  void TearDown() override { fs::remove_all(dir); }

  void start() {
    for (int i = 0; i < 3; ++i) {
      servers[i].start(dir / ("room" + std::to_string(i + 1)), {"--trusted-proxy", proxy_source});
      ASSERT_GT(servers[i].port, 0) << servers[i].printed;
    }
    balancer.start(dir, {servers[0].port, servers[1].port, servers[2].port}, pc(0));
    port = balancer.port;
  }

  // The room whose zachet holds student k's record, or -1.
  int room_of(int k) {
    for (int i = 0; i < 3; ++i)
      if (read_file(servers[i].dir / "zachet").find(student(k).record()) != std::string::npos) return i;
    return -1;
  }
};

TEST_F(BehindHaproxy, EachServerSeesThePcsAndHealthDecidesTheChoice) {
  start();
  if (HasFatalFailure()) return;
  // Twelve PCs, a hello and a result each: all acknowledged, each in one
  // room, the PCs spread over the rooms by their own addresses.
  const int pcs = 12;
  std::map<int, std::vector<int>> by_room;
  for (int k = 0; k < pcs; ++k) {
    Client c(port, pc(k));
    const auto hello = c.Post("/api/hello", "{\"page\":\"00000000-0000-4000-8000-0000000000" + std::to_string(10 + k) + "\"}",
                              "application/json");
    ASSERT_TRUE(hello && hello->status == 200) << k << " " << hello.error;
    const std::string run = nlohmann::json::parse(hello->body).value("run", "");
    const auto r = post_result(c, student(k).body(run));
    ASSERT_TRUE(r && r->status == 200) << k << " " << (r ? r->body : r.error);
    const int room = room_of(k);
    ASSERT_GE(room, 0) << k;
    by_room[room].push_back(k);
  }
  ASSERT_GE(by_room.size(), 2u) << "every PC went to one server";
  // A room's first PC sends a burst: its own budget runs out (20 at once),
  // another PC in the same room still sends.
  auto crowded = std::max_element(by_room.begin(), by_room.end(),
                                  [](const auto& a, const auto& b) { return a.second.size() < b.second.size(); });
  ASSERT_GE(crowded->second.size(), 2u);
  const int room = crowded->first;
  const int busy = crowded->second[0], other = crowded->second[1];
  {
    Client c(port, pc(busy));
    int last = 0;
    for (int n = 1; n <= 20 && last != 429; ++n) {
      const auto r = post_result(c, student(100 + n).body(servers[room].run));
      ASSERT_TRUE(r) << r.error;
      last = r->status;
      EXPECT_EQ(last, n < 20 ? 200 : 429) << n;
    }
    Client o(port, pc(other));
    const auto r = post_result(o, student(200).body(servers[room].run));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << "the PCs behind the proxy share one budget";
  }

  // The lesson ended in one room: HAProxy takes it out while it still runs
  // (its /healthz says 503), and its PCs' results go to another room.
  const int ended = room;
  {
    const std::string cookie = teacher_cookie(servers[ended]);
    ASSERT_FALSE(cookie.empty());
    Client t = servers[ended].client();
    t.set_default_headers({{"Cookie", cookie}});
    const auto info = t.Get("/teacher/info");
    ASSERT_TRUE(info && info->status == 200);
    t.set_default_headers({{"Cookie", cookie},
                           {"X-Modeltest-Token", nlohmann::json::parse(info->body).value("token", "")},
                           {"Origin", "http://127.0.0.1:" + std::to_string(servers[ended].port)}});
    ASSERT_EQ(t.Post("/teacher/end", "{}", "application/json")->status, 200);
  }
  const auto ended_at = std::chrono::steady_clock::now();
  const int moved = other;
  int status = 0;
  std::string run;
  while (std::chrono::steady_clock::now() - ended_at < 2500ms) {
    Client c(port, pc(moved));
    const auto hello = c.Post("/api/hello", "{\"page\":\"00000000-0000-4000-8000-000000000099\"}", "application/json");
    if (hello && hello->status == 200) run = nlohmann::json::parse(hello->body).value("run", "");
    const auto r = post_result(c, student(300).body(run));
    status = r ? r->status : 0;
    if (status == 200) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(status, 200) << "the ended room was not taken out";
  EXPECT_LT(std::chrono::steady_clock::now() - ended_at, 3s) << "taken out only when it stopped";
  const int moved_to = room_of(300);
  EXPECT_NE(moved_to, ended);
  EXPECT_GE(moved_to, 0);

  // A room stopped: its PCs go to the one left.
  int stopped = -1;
  for (int i = 0; i < 3; ++i)
    if (i != ended) stopped = i;
  servers[stopped].stop();
  const int left = 3 - ended - stopped;
  for (const int k : by_room[stopped]) {
    status = 0;
    for (const auto deadline = std::chrono::steady_clock::now() + 10s;
         status != 200 && std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(100ms)) {
      Client c(port, pc(k));
      const auto r = post_result(c, student(400 + k).body(servers[left].run));
      status = r ? r->status : 0;
    }
    EXPECT_EQ(status, 200) << k;
    EXPECT_NE(read_file(servers[left].dir / "zachet").find(student(400 + k).record()), std::string::npos) << k;
  }
}

}  // namespace
}  // namespace classroom_test
