// The throw-away cluster tests/postgres/pg_test_cluster.sh made for the
// test binary: what it gives in the environment, a database of a test's
// own, and the cluster stopped, started and restarted with pg_ctlcluster.
#pragma once

#include <signal.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>

#include "classroom/stores/pg_store.hpp"

namespace pg_cluster {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr)
    throw std::runtime_error(std::string("no ") + name + ": run this test inside tests/postgres/pg_test_cluster.sh");
  return v;
}

inline std::string uri_of(const std::string& database, const std::string& password) {
  return "postgresql://" + env("PGUSER") + ":" + password + "@" + env("PGHOST") + ":" + env("PGPORT") + "/" +
         database;
}

// A new empty database named after `test` (an old one of the name goes):
// its URI, with the cluster's password in it.
inline std::string fresh_database(const std::string& test) {
  std::string name = "t_";
  for (const char c : test) name.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  classroom::pg::Connection admin(uri_of("postgres", env("PGPASSWORD")));
  admin.run_script(("DROP DATABASE IF EXISTS " + name + " WITH (FORCE)").c_str());
  admin.run_script(("CREATE DATABASE " + name).c_str());
  return uri_of(name, env("PGPASSWORD"));
}

// "15 test_15433": the cluster of this run, as pg_ctlcluster names it.
inline std::string cluster_name() { return env("MODELTEST_PG_CLUSTER"); }

// pg_ctlcluster's status for `action` ("stop -m fast", "start") on the
// cluster, its output kept out of the test's.
inline int ctl(const std::string& action) {
  return std::system(("pg_ctlcluster " + cluster_name() + " " + action + " >/dev/null 2>&1").c_str());
}

// The postmaster's process, from the first line of its postmaster.pid; 0
// when the cluster is stopped.
inline pid_t postmaster() {
  std::ifstream file(env("MODELTEST_PG_DATA") + "/postmaster.pid");
  long pid = 0;
  return file >> pid ? static_cast<pid_t>(pid) : 0;
}

// A fast shutdown and a start, the start only once the old postmaster has
// gone: pg_ctl waits for its postmaster.pid to go, which it removes last,
// and the process itself is waited for here (it is no child of ours). 0
// when both went well, else the status of the step that failed (or -1
// when the old postmaster stayed for 60 s).
inline int restart_fast() {
  const pid_t old = postmaster();
  if (const int stopped = ctl("stop -m fast"); stopped != 0) return stopped;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (old > 0 && ::kill(old, 0) == 0) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return ctl("start");
}

}  // namespace pg_cluster
