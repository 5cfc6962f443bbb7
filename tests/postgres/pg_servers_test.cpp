// Several classroom servers on one PostgreSQL, as a district runs them:
// real server processes over real HTTP on 127.0.0.1, the database a
// throw-away cluster of tests/postgres/pg_test_cluster.sh (which gives this
// binary PGHOST, PGPORT, PGUSER and PGPASSWORD), stopped and started in the
// middle.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "classroom/server_process.hpp"
#include "postgres/pg_cluster.hpp"

namespace classroom_test {
namespace {

using pg_cluster::env;

std::string cookie_of(const Result& r) {
  const std::string set = r ? r->get_header_value("Set-Cookie") : "";
  return set.substr(0, set.find(';'));
}

// Each test in a database of its own; its servers in folders of their own,
// which they must not use for the class.
struct Servers : ::testing::Test {
  std::string uri;
  fs::path dir = reliability::fresh_directory("classroom-pg");
  void SetUp() override {
    uri = pg_cluster::fresh_database(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  void TearDown() override { fs::remove_all(dir); }

  // A server on the database, in folder `name`, the URI given as `how`
  // ("--database" or the environment).
  void start(ServerProcess& server, const std::string& name, const std::string& database,
             const std::vector<std::string>& extra = {}) {
    server.start(dir / name, [&] {
      std::vector<std::string> args{"--database", database};
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    }());
    ASSERT_GT(server.port, 0) << server.printed;
  }

  static std::string log_in(const ServerProcess& server) {
    const auto r = server.client().Post("/teacher/login", "{\"code\":\"" + teacher_code + "\"}", "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : r.error);
    return cookie_of(r);
  }
  static Client with_session(const ServerProcess& server, const std::string& cookie) {
    Client c = server.client();
    c.set_default_headers({{"Cookie", cookie}});
    return c;
  }
  static std::string zachet(const ServerProcess& server, const std::string& cookie) {
    Client c = with_session(server, cookie);
    const auto r = c.Get("/teacher/zachet");
    EXPECT_TRUE(r && r->status == 200);
    return r ? r->body : "";
  }
};

// What the folder a database server runs in holds: nothing of the class.
void expect_no_class_files(const fs::path& folder) {
  for (const char* name : {"zachet", "zachet.journal", "zachet.run"})
    EXPECT_FALSE(fs::exists(folder / name)) << name;
}

TEST_F(Servers, AResultSentToTwoServersIsStoredOnceAndEachShowsIt) {
  ServerProcess one, two;
  start(one, "one", uri);
  start(two, "two", uri);
  EXPECT_FALSE(one.run.empty());
  EXPECT_EQ(one.run, two.run) << "the two servers serve different lessons";

  // The page sent it to one server, lost the answer, and sent it again
  // through the other.
  const Student s = student(1);
  Client c1 = one.client("127.0.0.2"), c2 = two.client("127.0.0.2");
  const auto first = post_result(c1, s.body(one.run));
  ASSERT_TRUE(first && first->status == 200) << (first ? first->body : first.error);
  EXPECT_EQ(nlohmann::json::parse(first->body)["stored"], "new");
  const auto again = post_result(c2, s.body(two.run));
  ASSERT_TRUE(again && again->status == 200) << (again ? again->body : again.error);
  EXPECT_EQ(nlohmann::json::parse(again->body)["stored"], "repeated");
  // Another student through the second server only.
  const auto other = post_result(c2, student(2).body(two.run));
  ASSERT_TRUE(other && other->status == 200);

  // Both servers give the same class, in the order the database took it.
  for (const ServerProcess* server : {&one, &two}) {
    SCOPED_TRACE(server == &one ? "server one" : "server two");
    const std::string cookie = log_in(*server);
    EXPECT_EQ(zachet(*server, cookie), s.record() + student(2).record());
    Client t = with_session(*server, cookie);
    const auto roster = t.Get("/teacher/class");
    ASSERT_TRUE(roster && roster->status == 200);
    const auto json = nlohmann::json::parse(roster->body);
    EXPECT_EQ(json["finished"], 2) << roster->body;
    ASSERT_EQ(json["students"].size(), 2u) << roster->body;
  }
  expect_no_class_files(dir / "one");
  expect_no_class_files(dir / "two");
}

TEST_F(Servers, ATeachersSessionOpenedOnOneServerIsGoodOnTheOther) {
  ServerProcess one, two;
  start(one, "one", uri);
  start(two, "two", uri);
  const std::string cookie = log_in(one);
  ASSERT_FALSE(cookie.empty());
  Client t = with_session(two, cookie);
  const auto roster = t.Get("/teacher/class");
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->status, 200) << roster->body;
  // A session the database does not know opens nothing on either.
  for (const ServerProcess* server : {&one, &two}) {
    Client forged = with_session(*server, "modeltest_teacher=" + std::string(32, 'a'));
    const auto r = forged.Get("/teacher/zachet");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
  }
}

TEST_F(Servers, AServerStartedLaterNeedsTheClasssTeachersCode) {
  ServerProcess one, two;
  start(one, "one", uri);
  two.env = {"MODELTEST_TEACHER_CODE=ANOTHER-CODE"};
  two.start(dir / "two", {"--database", uri});
  EXPECT_EQ(two.port, 0) << two.printed;
  const auto ended = two.stop();
  EXPECT_EQ(ended.status, 1);
  EXPECT_NE((two.printed + ended.output).find("MODELTEST_TEACHER_CODE"), std::string::npos)
      << two.printed + ended.output;
}

// Classes opened on one server are every server's, and stay apart: a
// class's teacher signed in on one server reaches that class on the other
// and nothing of another class or of the servers' own.
TEST_F(Servers, ClassesOpenedOnOneServerAreServedByTheOtherAndStayApart) {
  ServerProcess one, two;
  start(one, "one", uri);
  start(two, "two", uri);
  const std::string cookie = log_in(one);
  Client desk = with_session(one, cookie);
  const auto info = desk.Get("/teacher/info");
  ASSERT_TRUE(info && info->status == 200);
  desk.set_default_headers({{"Cookie", cookie},
                            {"X-Modeltest-Token", nlohmann::json::parse(info->body).value("token", "")},
                            {"Origin", "http://127.0.0.1:" + std::to_string(one.port)}});
  std::vector<nlohmann::json> opened;
  for (const char* name : {"7Б", "8А"}) {
    const auto r = desk.Post("/teacher/classes", nlohmann::json{{"name", name}}.dump(), "application/json");
    ASSERT_TRUE(r && r->status == 201) << (r ? r->body : r.error);
    opened.push_back(nlohmann::json::parse(r->body));
  }
  const std::string at_a = "/k/" + opened[0].value("code", "") + "/", at_b = "/k/" + opened[1].value("code", "") + "/";

  // Class A's results through server two, its teacher signed in there.
  const auto hello = two.client().Post(at_a + "api/hello", "{\"page\":\"00000000-0000-4000-8000-000000000001\"}",
                                       "application/json");
  ASSERT_TRUE(hello && hello->status == 200) << (hello ? hello->body : hello.error);
  const std::string run_a = nlohmann::json::parse(hello->body).value("run", "");
  Client page = two.client("127.0.0.3");
  for (int k : {4, 5}) {
    const auto r = page.Post(at_a + "api/results", student(k).body(run_a), "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error);
  }
  const auto login = two.client().Post(at_a + "teacher/login",
                                       "{\"code\":\"" + opened[0].value("teacherCode", "") + "\"}", "application/json");
  ASSERT_TRUE(login && login->status == 200);
  const std::string cookie_a = cookie_of(login);

  // On server one: class A's files for its teacher; nothing of class B's
  // nor of the servers' own class.
  Client teacher_a = with_session(one, cookie_a);
  const auto zachet_a = teacher_a.Get(at_a + "teacher/zachet");
  ASSERT_TRUE(zachet_a);
  EXPECT_EQ(zachet_a->status, 200);
  EXPECT_EQ(zachet_a->body, student(4).record() + student(5).record());
  for (const std::string& other : {at_b, std::string("/")}) {
    for (const char* what : {"teacher/zachet", "teacher/class", "teacher/class.csv"}) {
      const auto r = teacher_a.Get(other + what);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->status, 401) << other << what;
    }
  }
  // The servers' own code reaches both, on either server.
  EXPECT_EQ(with_session(two, cookie).Get(at_a + "teacher/zachet")->body, zachet_a->body);
  EXPECT_EQ(with_session(two, cookie).Get(at_b + "teacher/zachet")->body, "");
  EXPECT_EQ(zachet(two, cookie), "");
}

// A setting of the whole cluster (ALTER SYSTEM and a reload) for as long
// as this lives, then the one before; each change waited for until a new
// session starts with it (its reset_val: the store's sessions set
// synchronous_commit on for themselves).
struct ClusterSetting {
  std::string name, before;
  ClusterSetting(std::string setting, const std::string& value) : name(std::move(setting)) {
    before = now();
    apply("ALTER SYSTEM SET " + name + " = '" + value + "'", value);
  }
  std::string now() const {
    return admin()->exec("SELECT reset_val FROM pg_settings WHERE name = $1", {name}).at(0).at(0);
  }
  ~ClusterSetting() { apply("ALTER SYSTEM RESET " + name, before); }
  static std::unique_ptr<classroom::pg::Connection> admin() {
    return std::make_unique<classroom::pg::Connection>(pg_cluster::uri_of("postgres", env("PGPASSWORD")));
  }
  void apply(const std::string& statement, const std::string& value) const {
    auto db = admin();
    db->run_script(statement.c_str());
    db->exec("SELECT pg_reload_conf()");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (now() != value) {
      if (std::chrono::steady_clock::now() > deadline) {
        ADD_FAILURE() << name << " did not become " << value;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
};

// A server on a database whose commits are not on its disk when they
// return says so at start; on one that flushes them, nothing. The
// cluster's synchronous_commit off is no such database: the server sets it
// on for its own sessions.
TEST_F(Servers, WarnsAtStartWhenTheDatabaseDoesNotFlushItsCommits) {
  struct Case {
    const char* fsync;
    const char* synchronous_commit;
    bool warned;
  };
  for (const Case c : {Case{"off", "on", true}, Case{"on", "on", false}, Case{"on", "off", false}}) {
    const std::string name = std::string("fsync-") + c.fsync + "-synchronous-commit-" + c.synchronous_commit;
    const ClusterSetting fsync("fsync", c.fsync), synchronous("synchronous_commit", c.synchronous_commit);
    ServerProcess server;
    start(server, name, uri);
    const std::size_t at = server.printed.find("Внимание: база данных " + env("PGHOST") + ":" + env("PGPORT"));
    EXPECT_EQ(at != std::string::npos, c.warned) << name << "\n" << server.printed;
    if (c.warned) {
      EXPECT_NE(server.printed.find("(fsync=off synchronous_commit=on)", at), std::string::npos) << server.printed;
      // Before the lines the teacher reads the address from.
      EXPECT_LT(at, server.printed.find("Страница учителя")) << server.printed;
    }
  }
}

// The database stops for a while: nothing is acknowledged that it has not
// kept, and once it is back the result the page sends again goes in once.
TEST_F(Servers, ADatabaseAwayIsAnsweredWith503AndTheResultGoesInOnceWhenBack) {
  ServerProcess one;
  start(one, "one", uri);
  const std::string cookie = log_in(one);
  ASSERT_EQ(pg_cluster::ctl("stop -m fast"), 0);
  struct StartAgain {
    // The cluster up again for the tests after this one, also when this
    // one ends early (once the test has started it itself, nothing).
    ~StartAgain() {
      if (pg_cluster::postmaster() == 0) pg_cluster::ctl("start");
    }
  } start_again;

  Client page = one.client("127.0.0.2");
  const auto away = post_result(page, student(3).body(one.run));
  ASSERT_TRUE(away) << away.error;
  EXPECT_EQ(away->status, 503) << away->body;
  const auto health = one.client().Get("/healthz");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 503) << health->body;
  // The teacher's page is told to ask again, not that its session is gone.
  const auto roster = with_session(one, cookie).Get("/teacher/class");
  ASSERT_TRUE(roster);
  EXPECT_EQ(roster->status, 503) << roster->body;

  ASSERT_EQ(pg_cluster::ctl("start"), 0);
  // As the page does: send again until it is acknowledged.
  int status = 0;
  for (int i = 0; i < 100 && status != 200; ++i) {
    const auto r = post_result(page, student(3).body(one.run));
    status = r ? r->status : 0;
    if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(status, 200);
  const auto repeated = post_result(page, student(3).body(one.run));
  ASSERT_TRUE(repeated && repeated->status == 200);
  EXPECT_EQ(nlohmann::json::parse(repeated->body)["stored"], "repeated");
  EXPECT_EQ(zachet(one, cookie), student(3).record());
  int health_after = 0;
  for (int i = 0; i < 50 && health_after != 200; ++i) {
    const auto h = one.client().Get("/healthz");
    health_after = h ? h->status : 0;
    if (health_after != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_EQ(health_after, 200);
}

// A folder's class taken in with --import, once: then served by the
// database's servers at the address the import printed, its teacher's code
// the one it printed.
TEST_F(Servers, AFolderClassIsImportedOnceAndServedAtItsCode) {
  ServerProcess folder_server;
  folder_server.start(dir / "folder");
  ASSERT_GT(folder_server.port, 0) << folder_server.printed;
  Client page = folder_server.client("127.0.0.2");
  for (int k : {1, 2, 3}) ASSERT_EQ(post_result(page, student(k).body(folder_server.run))->status, 200);
  const std::string records = read_file(dir / "folder" / "zachet");
  ASSERT_EQ(folder_server.stop().status, 0);

  const auto import = [&] {
    return reliability::run_child(dir, {"env", "MODELTEST_TEACHER_CODE=", server_path, "--database", uri, "--import",
                                        (dir / "folder").string(), "--name", "7Б"});
  };
  const auto first = import();
  ASSERT_EQ(first.status, 0) << first.output;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(first.output, m, std::regex("Код класса: ([0-9A-Z]{5})\n"))) << first.output;
  const std::string at = "/k/" + m[1].str() + "/";
  ASSERT_TRUE(std::regex_search(first.output, m, std::regex("Код учителя: ([0-9A-Z-]+)\n"))) << first.output;
  const std::string class_teacher = m[1];
  EXPECT_NE(first.output.find("3 результата"), std::string::npos) << first.output;
  const auto second = import();
  EXPECT_EQ(second.status, 1) << second.output;
  EXPECT_NE(second.output.find("imported already"), std::string::npos) << second.output;

  ServerProcess one;
  start(one, "one", uri);
  const auto login =
      one.client().Post(at + "teacher/login", "{\"code\":\"" + class_teacher + "\"}", "application/json");
  ASSERT_TRUE(login && login->status == 200) << (login ? login->body : login.error);
  const auto zachet = with_session(one, cookie_of(login)).Get(at + "teacher/zachet");
  ASSERT_TRUE(zachet && zachet->status == 200);
  EXPECT_EQ(zachet->body, records);
  // The imported lesson goes on: its pages' results are its own, and a
  // repeated one is known.
  const auto hello = one.client().Post(at + "api/hello", "{\"page\":\"00000000-0000-4000-8000-000000000009\"}",
                                       "application/json");
  ASSERT_TRUE(hello && hello->status == 200);
  EXPECT_EQ(nlohmann::json::parse(hello->body).value("run", ""), folder_server.run);
  Client again = one.client("127.0.0.2");
  const auto repeated = again.Post(at + "api/results", student(2).body(folder_server.run), "application/json");
  ASSERT_TRUE(repeated && repeated->status == 200) << (repeated ? repeated->body : repeated.error);
  EXPECT_EQ(nlohmann::json::parse(repeated->body)["stored"], "repeated");
}

// The password given in the URI is in nothing the server prints, whether
// it reaches the database or not.
TEST_F(Servers, TheDatabasesPasswordIsNeverPrinted) {
  const std::string password = env("PGPASSWORD");
  const std::string database = uri.substr(uri.rfind('/') + 1);
  struct Case {
    const char* what;
    std::string uri;
    bool serves;
  };
  const std::vector<Case> cases = {
      {"the database reached", uri, true},
      {"a wrong password", pg_cluster::uri_of(database, password + "x"), false},
      {"nobody listening", "postgresql://" + env("PGUSER") + ":" + password + "@127.0.0.1:1/" + database, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ServerProcess server;
    // The password only in the URI.
    server.env = {"PGPASSWORD="};
    server.start(dir / "server", {"--database", c.uri});
    EXPECT_EQ(server.port > 0, c.serves) << server.printed;
    if (c.serves) {
      // A request that the database answers, and the end.
      EXPECT_EQ(zachet(server, log_in(server)), "");
    }
    const auto ended = server.stop();
    const std::string printed = server.printed + ended.output;
    EXPECT_EQ(printed.find(password), std::string::npos) << printed;
    if (!c.serves) {
      EXPECT_EQ(ended.status, 1) << printed;
    }
  }
}

}  // namespace
}  // namespace classroom_test
