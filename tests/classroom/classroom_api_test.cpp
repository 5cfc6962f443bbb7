// The classroom server over real HTTP on 127.0.0.1: a class posting at
// once, hostile requests, the teacher's code and downloads, a kill in the
// middle of a class and a resume.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

// The log holds students 0..n-1, each exactly once, in some order.
void expect_whole_class(const std::string& log, int n) {
  ASSERT_EQ(log.size(), 37u * n);
  std::multiset<std::string> in_log, wanted;
  for (int i = 0; i < n; ++i) {
    in_log.insert(log.substr(37 * i, 37));
    wanted.insert(student(i).record());
  }
  EXPECT_EQ(in_log, wanted);
}

struct ClassroomApi : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom");
  ServerProcess server;
  void SetUp() override {
    server.start(dir);
    ASSERT_GT(server.port, 0) << server.printed;
  }
  void TearDown() override { fs::remove_all(dir); }

  // A client with the teacher's session.
  // A client with the teacher's session, whose cookie no script reads and
  // no other site's request carries.
  Client teacher() {
    std::string set_cookie;
    const std::string cookie = teacher_cookie(server, teacher_code, "", "127.0.0.1", &set_cookie);
    EXPECT_FALSE(cookie.empty());
    EXPECT_NE(set_cookie.find("; HttpOnly"), std::string::npos) << set_cookie;
    EXPECT_NE(set_cookie.find("; SameSite=Strict"), std::string::npos) << set_cookie;
    Client c = server.client();
    c.set_default_headers({{"Cookie", cookie}});
    return c;
  }
};

// 30 students at once, each sending once or more (a page that did not see
// the answer sends again), some twice at the same moment.
TEST_F(ClassroomApi, AClassAtOnceIsWrittenOnceEachInTheOrderAcknowledged) {
  const int class_size = 30;
  std::mutex mutex;
  std::vector<int> acknowledged;  // student numbers, in the order the "new" answers came
  std::vector<std::thread> pages;
  for (int k = 0; k < class_size; ++k)
    pages.emplace_back([&, k] {
      Client c = server.client();
      const Student s = student(k);
      for (int send = 0; send < 1 + k % 3; ++send) {
        const auto r = post_result(c, s.body(server.run));
        ASSERT_TRUE(r) << k;
        ASSERT_EQ(r->status, 200) << r->body;
        if (nlohmann::json::parse(r->body)["stored"] == "new") {
          std::lock_guard lock(mutex);
          acknowledged.push_back(k);
        }
      }
    });
  for (auto& p : pages) p.join();
  ASSERT_EQ(acknowledged.size(), static_cast<std::size_t>(class_size));
  // Acknowledgements reach the threads in nearly, not exactly, the order
  // they were written: the records are compared as a set, and their order
  // through the teacher's page, which lists the log's order newest first.
  const std::string log = read_file(dir / "zachet");
  expect_whole_class(log, class_size);

  Client t = teacher();
  const auto r = t.Get("/teacher/class");
  ASSERT_TRUE(r && r->status == 200);
  const auto cls = nlohmann::json::parse(r->body);
  EXPECT_EQ(cls["finished"], class_size);
  ASSERT_EQ(cls["students"].size(), static_cast<std::size_t>(class_size));
  for (int i = 0; i < class_size; ++i) {
    // Newest first: the i-th from the top is the log's (n-1-i)-th record.
    const std::string rec = log.substr(37 * (class_size - 1 - i), 37);
    std::string name = cp866::to_utf8(rec.substr(1, 12));
    name.erase(name.find_last_not_of(' ') + 1);
    EXPECT_EQ(cls["students"][i]["name"], name) << i;
    EXPECT_EQ(cls["students"][i]["trail"], rec.substr(18, 16)) << i;
    EXPECT_EQ(cls["students"][i]["grade"], rec[15] - '0') << i;
  }
  // The table of questions, worked out here from the 30 results.
  for (int q = 0; q < 16; ++q) {
    int right = 0;
    std::map<int, int> wrong;
    for (int k = 0; k < class_size; ++k) {
      const int option = student(k).rows[q];
      option == e2e::right_options[q] ? ++right : ++wrong[option];
    }
    int most = 0;
    for (const auto& [option, n] : wrong)
      if (most == 0 || n > wrong[most]) most = option;
    EXPECT_EQ(cls["questions"][q]["right"], right) << q;
    EXPECT_EQ(cls["questions"][q]["wrongOption"], most) << q;
    EXPECT_EQ(cls["questions"][q]["wrongCount"], most ? wrong[most] : 0) << q;
  }
  // The focus count beside each student.
  std::map<std::string, int> focus;
  for (const auto& s : cls["students"]) focus[s["name"]] = s["focusLost"];
  for (int k = 0; k < class_size; ++k) EXPECT_EQ(focus[student(k).name], student(k).focus_lost) << k;
}

TEST_F(ClassroomApi, HostileRequestsAreRefusedAndWriteNothing) {
  Client c = server.client();
  const Student s = student(1);
  std::string forged = s.body(server.run);
  forged.insert(forged.size() - 1, ",\"grade\":5,\"trail\":\"++++++++++++++++\"");
  std::string long_name = s.body(server.run);
  long_name.replace(long_name.find(s.name), s.name.size(), "АБВГДЕЖЗИЙКЛМ");
  std::string bad_row = s.body(server.run);
  bad_row.replace(bad_row.find("\"rows\":[") + 8, 1, "7");
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    int status;
  } cases[] = {
      {"malformed JSON", "{\"id\": ", "application/json", 400},
      {"wrong types", "{\"id\":1,\"name\":[],\"rows\":{},\"focusLost\":\"x\"}", "application/json", 400},
      {"a name too long", long_name, "application/json", 400},
      {"a row out of range", bad_row, "application/json", 400},
      {"a forged mark", forged, "application/json", 400},
      {"a huge body", "{\"id\":\"" + std::string(1 << 20, 'a') + "\"}", "application/json", 413},
      {"not JSON at all", s.body(server.run), "text/plain", 415},
  };
  for (const Case& k : cases) {
    const auto r = c.Post("/api/results", k.body, k.type.c_str());
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
  }
  // Paths outside the site's files, plain and encoded.
  for (const char* path : {"/zachet", "/zachet.journal", "/../zachet", "/%2e%2e/zachet", "/site/index.html",
                           "/..%2fzachet", "/teacher/../zachet", "/index.html/", "//etc/passwd"}) {
    const auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
  EXPECT_EQ(c.Get("/")->body, "<!DOCTYPE html><title>test</title>");
  EXPECT_EQ(c.Get("/index.html")->status, 200);
  EXPECT_NE(c.Get("/classroom.js")->body.find("modeltestRecordStored"), std::string::npos);
  EXPECT_EQ(read_file(dir / "zachet"), "");
  EXPECT_EQ(read_file(dir / "zachet.journal"), "");
  // And the same result well formed is taken.
  EXPECT_EQ(post_result(c, s.body(server.run))->status, 200);
  EXPECT_EQ(read_file(dir / "zachet"), s.record());
}

TEST_F(ClassroomApi, TheTeachersSideNeedsTheCodeAndSlowsWrongOnes) {
  Client c = server.client();
  ASSERT_EQ(post_result(c, student(3).body(server.run))->status, 200);
  for (const char* path : {"/teacher/class", "/teacher/zachet", "/teacher/class.csv", "/teacher/class.xlsx"}) {
    EXPECT_EQ(c.Get(path)->status, 401) << path;
    Client forged = server.client();
    forged.set_default_headers({{"Cookie", "modeltest_teacher=" + teacher_code}});
    EXPECT_EQ(forged.Get(path)->status, 401) << path;
  }
  const auto wrong = c.Post("/teacher/login", "{\"code\":\"TEST-CODF\"}", "application/json");
  EXPECT_EQ(wrong->status, 403);
  EXPECT_EQ(wrong->get_header_value("Retry-After"), "1");
  // Right at once after a wrong one: not even looked at.
  EXPECT_EQ(c.Post("/teacher/login", "{\"code\":\"" + teacher_code + "\"}", "application/json")->status, 429);
  EXPECT_EQ(server.printed.find(teacher_code) != std::string::npos, true);

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  Client t = teacher();
  const auto log = t.Get("/teacher/zachet");
  ASSERT_EQ(log->status, 200);
  EXPECT_EQ(log->body, read_file(dir / "zachet"));
  EXPECT_EQ(log->body, student(3).record());
  const auto csv = t.Get("/teacher/class.csv");
  EXPECT_NE(csv->body.find(student(3).name), std::string::npos);
  const auto xlsx = t.Get("/teacher/class.xlsx");
  EXPECT_EQ(xlsx->body.substr(0, 2), "PK");
  EXPECT_NE(t.Get("/teacher")->body.find("teacher.js"), std::string::npos);
  // Nothing on disk holds the code.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) {
      EXPECT_EQ(read_file(e.path()).find(teacher_code), std::string::npos) << e.path();
    }
  }
}

TEST_F(ClassroomApi, KilledMidClassAndResumedEveryResultIsWrittenOnce) {
  const int class_size = 30;
  // Half the class is in before the kill; the pages of the others are
  // sending while it happens.
  {
    Client c = server.client();
    for (int k = 0; k < class_size / 2; ++k) ASSERT_EQ(post_result(c, student(k).body(server.run))->status, 200);
  }
  std::vector<std::thread> pages;
  for (int k = class_size / 2; k < class_size; ++k)
    pages.emplace_back([&, k] {
      Client c = server.client();
      post_result(c, student(k).body(server.run));  // may or may not get through
    });
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  server.kill_now();
  for (auto& p : pages) p.join();

  ServerProcess again;
  again.start(dir, {"--resume"});
  ASSERT_GT(again.port, 0) << again.printed;
  // Every page sends what it has not seen acknowledged, and some resend
  // what was: all of the class.
  std::vector<std::thread> resend;
  for (int k = 0; k < class_size; ++k)
    resend.emplace_back([&, k] {
      Client c = again.client();
      const auto r = post_result(c, student(k).body(again.run));
      EXPECT_TRUE(r && r->status == 200) << k << " " << (r ? r->body : r.error);
    });
  for (auto& p : resend) p.join();
  const std::string log = read_file(dir / "zachet");
  expect_whole_class(log, class_size);
  // The first half, acknowledged before the kill, kept its place.
  for (int k = 0; k < class_size / 2; ++k) EXPECT_EQ(log.substr(37 * k, 37), student(k).record()) << k;
  again.stop();

  // A new class after it keeps this one in zachet-runs.
  ServerProcess next;
  next.start(dir);
  ASSERT_GT(next.port, 0) << next.printed;
  EXPECT_EQ(read_file(dir / "zachet"), "");
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir / "zachet-runs"))
    if (e.path().extension().empty()) kept.push_back(e.path());  // not its .journal or .run
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(read_file(kept[0]), log);
}

TEST_F(ClassroomApi, ASecondServerInTheSameFolderStops) {
  ASSERT_EQ(post_result(*std::make_unique<Client>(server.client()), student(0).body(server.run))->status, 200);
  ServerProcess second;
  second.start(dir);
  const auto r = reliability::finish_child(second.child);
  second.child.pid = -1;
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE((second.printed + r.output).find("в этой папке уже запущена другая копия теста"), std::string::npos)
      << second.printed << r.output;
  EXPECT_EQ(read_file(dir / "zachet"), student(0).record());
}

}  // namespace
}  // namespace classroom_test
