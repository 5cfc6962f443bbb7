// The throw-away cluster pg_virtualenv made for the tests: what it gives
// in the environment, a database of a test's own, and the cluster's name
// for pg_ctlcluster.
#pragma once

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>

#include "classroom/pg_store.hpp"

namespace pg_cluster {

inline std::string env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) throw std::runtime_error(std::string("no ") + name + ": run this test inside pg_virtualenv");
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

// "15 regress": the cluster on PGPORT, as pg_ctlcluster names it.
inline std::string cluster_name() {
  const std::string port = env("PGPORT");
  FILE* list = ::popen("pg_lsclusters -h", "r");
  if (list == nullptr) throw std::runtime_error("pg_lsclusters");
  char line[512];
  std::string found;
  while (std::fgets(line, sizeof line, list) != nullptr) {
    std::istringstream fields(line);
    std::string version, name, cluster_port;
    fields >> version >> name >> cluster_port;
    if (cluster_port == port) found = version + " " + name;
  }
  ::pclose(list);
  if (found.empty()) throw std::runtime_error("no cluster on port " + port);
  return found;
}

}  // namespace pg_cluster
