// A class of 30 through HAProxy (docs/haproxy.cfg) to three servers on a
// pg_auto_failover formation (tests/postgres/pg_failover_cluster.sh): node1
// the primary, node2 its synchronous standby, the servers given both in a
// multi-host URI with target_session_attrs=read-write. Ten students are
// acknowledged, ten more send and node1's machine is lost (its keeper and
// PostgreSQL SIGKILLed) while they do, ten send after that. node2 is
// promoted; nothing sent after the loss is acknowledged before then, and
// every student is acknowledged after it. node1 then comes back as node2's
// standby, and a server started after that (node1 first in its URI) takes
// results on node2; a planned failover then puts node1 back while more are
// sent. Every acknowledged result is in the class exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <latch>
#include <optional>
#include <sstream>
#include <thread>

#include "classroom/stores/pg_store.hpp"
#include "postgres/servers_behind_haproxy.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr)
    throw std::runtime_error(std::string("no ") + name + ": run this test inside tests/postgres/pg_failover_cluster.sh");
  return v;
}

// node1's and node2's ports, from "node1:PORT node2:PORT".
std::pair<std::string, std::string> node_ports() {
  std::istringstream in(env("MODELTEST_FAILOVER_NODES"));
  std::string a, b;
  in >> a >> b;
  return {a.substr(a.find(':') + 1), b.substr(b.find(':') + 1)};
}

std::string node_uri(const std::string& port) { return "postgresql://modeltest@localhost:" + port + "/modeltest"; }

// One statement's first value on one node, or nothing while it does not answer.
std::optional<std::string> ask(const std::string& port, const char* statement) {
  try {
    classroom::pg::Connection db(node_uri(port));
    return db.exec(statement).at(0).at(0);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

int ctl(const std::string& what) { return std::system((env("MODELTEST_FAILOVER_CTL") + " " + what).c_str()); }

// Whether the node's commits wait for a standby that streams from it.
const char* const has_sync_standby =
    "SELECT current_setting('synchronous_standby_names') <> '' AND (SELECT count(*) FROM pg_stat_replication "
    "WHERE state = 'streaming' AND sync_state IN ('sync', 'quorum')) = 1";
// The servers' sessions on a node: client backends of the servers' role but
// the one asking.
const char* const servers_sessions =
    "SELECT count(*) FROM pg_stat_activity WHERE usename = 'modeltest' AND backend_type = 'client backend' AND "
    "pid <> pg_backend_pid()";

struct Sent {
  int status = 0;
  int tries = 0;
  std::string error;
  LoadClock::time_point first_sent, last_sent, acknowledged;
  int again_status = 0;  // the same result once more after its acknowledgement
};

// Student k from PC `pc` of `port`: its hello, then at `go` its result
// until acknowledged, then the same again (a page that missed the answer).
void send_result(int port, const std::string& pc, int k, std::shared_future<void> go, Sent& sent,
                 LoadClock::time_point give_up) {
  Client c(port, pc);
  const Result hello = until_acknowledged(c, "/api/hello", hello_body(k), 200ms, give_up);
  const std::string run = run_of(hello);
  go.wait();
  if (run.empty()) {
    sent.error = "no hello: " + (hello ? std::to_string(hello->status) + " " + hello->body : hello.error);
    return;
  }
  sent.first_sent = LoadClock::now();
  const Result r = until_acknowledged(c, "/api/results", student(k).body(run), 200ms, give_up, &sent.tries,
                                      &sent.last_sent);
  sent.acknowledged = LoadClock::now();
  sent.status = r ? r->status : 0;
  if (!r || r->status != 200) {
    sent.error = r ? r->body : r.error;
    return;
  }
  const Result again = until_acknowledged(c, "/api/results", student(k).body(run), 200ms, give_up);
  sent.again_status = again ? again->status : 0;
}

double ms_between(LoadClock::time_point a, LoadClock::time_point b) {
  return std::chrono::duration<double, std::milli>(b - a).count();
}

TEST(ClassOnAFailoverFormation, LosingThePrimarysMachineLosesNothingKeepsNothingTwiceAndTheClassGoesOn) {
  const auto [port1, port2] = node_ports();
  const std::string uri = env("MODELTEST_FAILOVER_URI");
  // node1 the primary, each of its commits waiting for node2; a server's
  // session commits with synchronous_commit on (the store checks it).
  ASSERT_EQ(ask(port1, "SELECT pg_is_in_recovery()"), "f");
  ASSERT_EQ(ask(port2, "SELECT pg_is_in_recovery()"), "t");
  ASSERT_EQ(ask(port1, has_sync_standby), "t");
  {
    classroom::pg::Connection session(uri);
    EXPECT_EQ(session.exec("SELECT current_setting('synchronous_commit'), inet_server_port()").at(0),
              (std::vector<std::string>{"on", port1}));
  }

  const fs::path dir = reliability::fresh_directory("classroom-failover");
  constexpr int groups = 3, group_size = 10, later = 5;
  ServersBehindHaproxy district;
  district.start(dir, uri);
  if (HasFatalFailure()) return;
  const Haproxy& balancer = district.balancer;

  const auto give_up = LoadClock::now() + 120s;
  std::vector<Sent> sent(groups * group_size + 2 * later);
  std::promise<void> go[groups];
  std::shared_future<void> going[groups];
  for (int g = 0; g < groups; ++g) going[g] = go[g].get_future().share();
  std::latch first_acknowledged(group_size);
  std::vector<std::jthread> students;
  for (int k = 0; k < groups * group_size; ++k)
    students.emplace_back([&, k] {
      send_result(balancer.port, pc_address(5, k), k, going[k / group_size], sent[k], give_up);
      if (k < group_size) first_acknowledged.count_down();
    });

  go[0].set_value();
  first_acknowledged.wait();
  // The next ten send, and node1's machine is lost while they do.
  go[1].set_value();
  ASSERT_EQ(ctl("kill node1"), 0);
  const auto lost = LoadClock::now();
  go[2].set_value();
  // node2 promoted: the start of the last question that still found it in
  // recovery, and the moment it was found writable.
  LoadClock::time_point last_in_recovery = lost, promoted;
  for (;;) {
    const auto asked = LoadClock::now();
    const std::optional<std::string> recovery = ask(port2, "SELECT pg_is_in_recovery()");
    if (recovery == "f") {
      promoted = LoadClock::now();
      break;
    }
    if (recovery == "t") last_in_recovery = asked;
    ASSERT_LT(LoadClock::now(), give_up) << "node2 was never promoted";
    std::this_thread::sleep_for(20ms);
  }
  for (auto& t : students) t.join();

  int after_promotion = 0;
  for (int k = 0; k < groups * group_size; ++k) {
    EXPECT_EQ(sent[k].status, 200) << "student " << k << ": " << sent[k].error;
    EXPECT_EQ(sent[k].again_status, 200) << "student " << k << " sent again";
    // Sent once node1 was gone: only node2, once promoted, can have taken it.
    EXPECT_FALSE(sent[k].last_sent > lost && sent[k].acknowledged < last_in_recovery)
        << "student " << k << " acknowledged before node2 took over";
    after_promotion += sent[k].acknowledged > last_in_recovery;
  }
  EXPECT_GE(after_promotion, group_size) << "too few results met the failover";

  // node1 comes back as node2's standby (the monitor has it rewound and
  // follow node2). No server's session is left on it; a server started now,
  // with node1 first in its URI, takes results on node2.
  ASSERT_EQ(ctl("start node1"), 0);
  while (ask(port2, has_sync_standby) != "t" || ask(port1, "SELECT pg_is_in_recovery()") != "t") {
    ASSERT_LT(LoadClock::now(), give_up) << "node1 never came back as node2's standby";
    std::this_thread::sleep_for(100ms);
  }
  ServerProcess fourth;
  fourth.start(dir / "room4", {"--database", uri});
  ASSERT_GT(fourth.port, 0) << fourth.printed;
  // Students [first, first + count) to `port`, all at once, until each is
  // acknowledged (twice); `meanwhile` is done while they send.
  const auto send_group = [&](int first, int count, int port, int block, const std::function<void()>& meanwhile) {
    std::promise<void> now;
    const std::shared_future<void> at_once = now.get_future().share();
    now.set_value();
    {
      std::vector<std::jthread> group;
      for (int k = first; k < first + count; ++k)
        group.emplace_back([&, k] { send_result(port, pc_address(block, k), k, at_once, sent[k], give_up); });
      meanwhile();
    }
    for (int k = first; k < first + count; ++k) {
      EXPECT_EQ(sent[k].status, 200) << "student " << k << ": " << sent[k].error;
      EXPECT_EQ(sent[k].again_status, 200) << "student " << k << " sent again";
    }
  };
  send_group(groups * group_size, later, fourth.port, 6, [] {});
  EXPECT_EQ(ask(port1, servers_sessions), "0") << "a server's session is on the standby";
  EXPECT_EQ(ask(port2, has_sync_standby), "t");

  // A planned failover back to node1 while five more send through HAProxy:
  // node2 is demoted under the servers' sessions, which find node1.
  send_group(groups * group_size + later, later, balancer.port, 7, [&] { EXPECT_EQ(ctl("failover"), 0); });
  EXPECT_EQ(ask(port1, "SELECT pg_is_in_recovery()"), "f");
  EXPECT_EQ(ask(port2, servers_sessions), "0") << "a server's session is on the demoted node2";

  // The class on each server, old and new: every result once.
  const std::size_t everyone = sent.size();
  for (const ServerProcess* s : {&district.servers[1], &fourth}) {
    Client t = teacher_client(s->port, teacher_code);
    const auto zachet = t.Get("/teacher/zachet");
    ASSERT_TRUE(zachet && zachet->status == 200) << s->port;
    EXPECT_EQ(zachet->body.size(), 37u * everyone) << s->port;
    for (std::size_t k = 0; k < everyone; ++k) {
      const std::string record = student(static_cast<int>(k)).record();
      const std::size_t at = zachet->body.find(record);
      EXPECT_TRUE(at != std::string::npos && zachet->body.find(record, at + 1) == std::string::npos)
          << "server " << s->port << ", student " << k << " not once";
    }
  }

  // What the class waited (a run's figures, for docs/figures.md).
  LoadClock::time_point first_after = give_up;
  double longest = 0;
  for (int k = group_size; k < groups * group_size; ++k) {
    if (sent[k].acknowledged > last_in_recovery) first_after = std::min(first_after, sent[k].acknowledged);
    longest = std::max(longest, ms_between(sent[k].first_sent, sent[k].acknowledged));
  }
  std::printf("failover: node2 found promoted %.0f ms after node1 was lost; the first result after that %.0f ms "
              "after the loss; the longest a student waited %.0f ms\n",
              ms_between(lost, promoted), ms_between(lost, first_after), longest);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace classroom_test
