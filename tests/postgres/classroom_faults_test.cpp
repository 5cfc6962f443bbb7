// A class of 30 through HAProxy (docs/haproxy.cfg) to three servers on one
// PostgreSQL, each student's PC sending its hello and its result as the
// page does (again after a pause on a 5xx or a lost connection), while one
// server is killed with SIGKILL, the database is restarted (fast shutdown)
// and then is away for a few seconds. No result may be acknowledged while
// the database is down, every acknowledged one is in the class exactly
// once, and the teacher's page of each living server lists the 30.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

#include "postgres/pg_cluster.hpp"
#include "postgres/servers_behind_haproxy.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;

constexpr int class_size = 30;

// The database of a test of its own, named without the password: the
// servers take it from PGPASSWORD, as tests/postgres/pg_test_cluster.sh gives it.
std::string database_for(const std::string& test) {
  const std::string with_password = pg_cluster::fresh_database(test);
  const std::string name = with_password.substr(with_password.rfind('/') + 1);
  return "postgresql://" + pg_cluster::env("PGUSER") + "@" + pg_cluster::env("PGHOST") + ":" +
         pg_cluster::env("PGPORT") + "/" + name;
}

// The cluster running again whatever the test's end: the students still
// sending then get their answers, and end.
struct ClusterStarted {
  ~ClusterStarted() {
    if (pg_cluster::postmaster() == 0) pg_cluster::ctl("start");
  }
};

struct Sent {
  int status = 0;
  int tries = 0;
  std::string error;
  LoadClock::time_point last_sent, acknowledged;
  int again_status = 0;  // the same result sent once more after its acknowledgement
};

TEST(ClassOnOneDatabase, AKilledServerARestartedAndAnAwayDatabaseLoseNothingAndKeepNothingTwice) {
  const fs::path dir = reliability::fresh_directory("classroom-faults");
  const std::string uri = database_for("classroom_faults");
  ServersBehindHaproxy district;
  district.start(dir, uri);
  if (HasFatalFailure()) return;
  ServerProcess(&servers)[3] = district.servers;
  const Haproxy& balancer = district.balancer;

  // Each student's result goes out at a moment of its own, 250 ms apart,
  // so that some meet each fault.
  const auto start = LoadClock::now();
  const auto give_up = start + 60s;
  std::vector<Sent> sent(class_size);
  // Joined however the test ends (an ASSERT's return too), before the
  // balancer and the servers are killed by their own ends: each student
  // ends once acknowledged or at give_up.
  std::vector<std::jthread> students;
  for (int k = 0; k < class_size; ++k)
    students.emplace_back([&, k] {
      Client c(balancer.port, pc_address(5, k));
      const Result hello = until_acknowledged(c, "/api/hello", hello_body(k), 300ms, give_up);
      const std::string run = run_of(hello);
      if (run.empty()) {
        sent[k].error = "no hello: " + (hello ? std::to_string(hello->status) + " " + hello->body : hello.error);
        return;
      }
      std::this_thread::sleep_until(start + 600ms + k * 250ms);
      const Result r = until_acknowledged(c, "/api/results", student(k).body(run), 300ms, give_up, &sent[k].tries,
                                          &sent[k].last_sent);
      sent[k].acknowledged = LoadClock::now();
      sent[k].status = r ? r->status : 0;
      if (!r || r->status != 200) {
        sent[k].error = r ? r->body : r.error;
        return;
      }
      // A page that did not hear the acknowledgement sends it again.
      const Result again = until_acknowledged(c, "/api/results", student(k).body(run), 300ms, give_up);
      sent[k].again_status = again ? again->status : 0;
    });

  std::this_thread::sleep_until(start + 1500ms);
  servers[0].kill_now();
  std::this_thread::sleep_until(start + 3000ms);
  EXPECT_EQ(pg_cluster::restart_fast(), 0);
  std::this_thread::sleep_until(start + 4500ms);
  const ClusterStarted started_again;
  ASSERT_EQ(pg_cluster::ctl("stop -m fast"), 0);
  const auto stopped = LoadClock::now();
  std::this_thread::sleep_for(3s);
  const auto starting = LoadClock::now();
  ASSERT_EQ(pg_cluster::ctl("start"), 0);
  for (auto& t : students) t.join();

  int resent = 0;
  for (int k = 0; k < class_size; ++k) {
    EXPECT_EQ(sent[k].status, 200) << "student " << k << ": " << sent[k].error;
    EXPECT_EQ(sent[k].again_status, 200) << "student " << k << " sent again";
    // Sent when the database was down, and acknowledged before it was
    // back: never committed.
    EXPECT_FALSE(sent[k].last_sent > stopped && sent[k].acknowledged < starting)
        << "student " << k << " acknowledged while the database was down";
    resent += sent[k].tries > 1;
  }
  EXPECT_GE(resent, 5) << "the faults met too few students";

  // The teacher's page of each living server: the 30, each once.
  std::set<std::string> names;
  for (int k = 0; k < class_size; ++k) names.insert(student(k).name);
  for (int i = 1; i < 3; ++i) {
    Client t = teacher_client(servers[i].port, teacher_code);
    const auto zachet = t.Get("/teacher/zachet");
    ASSERT_TRUE(zachet && zachet->status == 200) << i;
    EXPECT_EQ(zachet->body.size(), 37u * class_size) << i;
    for (int k = 0; k < class_size; ++k) {
      const std::string record = student(k).record();
      const std::size_t at = zachet->body.find(record);
      EXPECT_TRUE(at != std::string::npos && zachet->body.find(record, at + 1) == std::string::npos)
          << "server " << i << ", student " << k << " not once";
    }
    const auto page = t.Get("/teacher/class");
    ASSERT_TRUE(page && page->status == 200) << i;
    std::set<std::string> listed;
    const auto j = nlohmann::json::parse(page->body);
    for (const auto& s : j["students"]) listed.insert(s.value("name", ""));
    EXPECT_EQ(j["students"].size(), static_cast<std::size_t>(class_size)) << i;
    EXPECT_EQ(listed, names) << i;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace classroom_test
