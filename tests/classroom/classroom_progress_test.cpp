// The students' progress over real HTTP: pages on PCs of their own
// (127.0.0.2 and on) tell the server how far they are, the teacher's page
// reads the board; bad bodies, pages that never said hello, another
// lesson's pages and the per-address limits are refused.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "classroom/classes/progress_board.hpp"
#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

const std::string page_1 = "7a000000-0000-4000-8000-000000000001";
const std::string page_2 = "7a000000-0000-4000-8000-000000000002";
const std::string stranger = "7a000000-0000-4000-8000-0000000000ff";

std::string progress_body(const std::string& run, const std::string& page, const std::string& name, int question,
                          bool finished = false) {
  return nlohmann::json{{"run", run}, {"page", page}, {"name", name}, {"question", question}, {"finished", finished}}
      .dump();
}

struct ClassroomProgress : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-progress");
  ServerProcess server;
  void SetUp() override {
    server.start(dir);
    ASSERT_GT(server.port, 0) << server.printed;
  }
  void TearDown() override { fs::remove_all(dir); }

  Client teacher() {
    return signed_in(server);
  }
  static int hello(Client& c, const std::string& page) {
    const auto r = c.Post("/api/hello", "{\"page\":\"" + page + "\"}", "application/json");
    return r ? r->status : 0;
  }
  int send(Client& c, const std::string& page, const std::string& name, int question, bool finished = false) {
    const auto r = c.Post("/api/progress", progress_body(server.run, page, name, question, finished),
                          "application/json");
    return r ? r->status : 0;
  }
  nlohmann::json board(Client& t) {
    const auto r = t.Get("/teacher/progress");
    EXPECT_TRUE(r && r->status == 200);
    return r ? nlohmann::json::parse(r->body, nullptr, false)["students"] : nlohmann::json();
  }
};

TEST_F(ClassroomProgress, TheTeacherSeesEachStudentAsTheyGoAndNoRecordIsMadeOfIt) {
  Client pc2 = server.client("127.0.0.2");
  Client pc3 = server.client("127.0.0.3");
  Client t = teacher();
  ASSERT_EQ(hello(pc2, page_1), 200);
  ASSERT_EQ(hello(pc3, page_2), 200);
  EXPECT_EQ(board(t), nlohmann::json::array());

  const Student s = student(4);  // "Кузнецов4"
  EXPECT_EQ(send(pc2, page_1, "", 0), 204);
  EXPECT_EQ(send(pc3, page_2, "Petrova1", 0), 204);
  EXPECT_EQ(board(t), nlohmann::json::parse("[{\"name\":\"\",\"question\":0,\"finished\":false},"
                                            "{\"name\":\"Petrova1\",\"question\":0,\"finished\":false}]"));
  EXPECT_EQ(send(pc2, page_1, s.name, 0), 204);
  for (int k = 1; k <= 16; ++k) {
    ASSERT_EQ(send(pc2, page_1, s.name, k), 204) << k;
    const auto students = board(t);
    ASSERT_EQ(students.size(), 2u);
    EXPECT_EQ(students[0]["name"], s.name);
    EXPECT_EQ(students[0]["question"], k);
    EXPECT_EQ(students[1]["question"], 0);  // the other PC's student is where it was
  }
  // The page's own "finished" was lost on the way; the result comes from
  // its PC and finishes it.
  EXPECT_EQ(board(t)[0]["finished"], false);
  ASSERT_EQ(post_result(pc2, s.body(server.run))->status, 200);
  EXPECT_EQ(board(t)[0]["finished"], true);
  EXPECT_EQ(board(t)[1]["finished"], false);
  // The next student on the same page starts again from the name.
  EXPECT_EQ(send(pc2, page_1, "", 0), 204);
  EXPECT_EQ(board(t)[0], nlohmann::json::parse("{\"name\":\"\",\"question\":0,\"finished\":false}"));
  // Only the result is in the log: progress makes no record.
  EXPECT_EQ(read_file(dir / "zachet"), s.record());
  const auto cls = nlohmann::json::parse(t.Get("/teacher/class")->body);
  EXPECT_EQ(cls["finished"], 1);
}

TEST_F(ClassroomProgress, OnlyTheTeacherReadsTheBoard) {
  Client pc2 = server.client("127.0.0.2");
  ASSERT_EQ(hello(pc2, page_1), 200);
  ASSERT_EQ(send(pc2, page_1, "Иванов", 3), 204);
  Client forged = server.client();
  forged.set_default_headers({{"Cookie", "modeltest_teacher=" + teacher_code}});
  for (Client* c : {&pc2, &forged}) {
    const auto r = c->Get("/teacher/progress");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401);
    EXPECT_EQ(r->body.find("Иванов"), std::string::npos);
  }
  Client t = teacher();
  EXPECT_EQ(board(t)[0]["name"], "Иванов");
  // The page's script is served with the teacher's page, which loads it.
  const auto script = server.client().Get("/teacher/teacher_progress.js");
  ASSERT_EQ(script->status, 200);
  // Both named relative to the page, which is at /teacher or /k/CODE/teacher.
  EXPECT_NE(script->body.find("'teacher/progress'"), std::string::npos);
  EXPECT_NE(t.Get("/teacher")->body.find("<script src=\"teacher/teacher_progress.js\""), std::string::npos);
}

TEST_F(ClassroomProgress, BadUpdatesAreRefusedAndLeaveTheBoardAsItWas) {
  Client pc2 = server.client("127.0.0.2");
  ASSERT_EQ(hello(pc2, page_1), 200);
  ASSERT_EQ(send(pc2, page_1, "Иванов", 3), 204);
  std::string twice = progress_body(server.run, page_1, "Иванов", 3);
  twice.insert(twice.size() - 1, ",\"question\":9");
  std::string graded = progress_body(server.run, page_1, "Иванов", 3);
  graded.insert(graded.size() - 1, ",\"grade\":5");
  struct Case {
    const char* what;
    std::string body;
    std::string type;
    int status;
  } cases[] = {
      {"malformed JSON", "{\"run\": ", "application/json", 400},
      {"a name too long", progress_body(server.run, page_1, "АБВГДЕЖЗИЙКЛМ", 3), "application/json", 400},
      {"a name CP866 has not got", progress_body(server.run, page_1, "Zoë", 3), "application/json", 400},
      {"question 17", progress_body(server.run, page_1, "Иванов", 17), "application/json", 400},
      {"question -1", progress_body(server.run, page_1, "Иванов", -1), "application/json", 400},
      {"finished early", progress_body(server.run, page_1, "Иванов", 9, true), "application/json", 400},
      {"a key twice", twice, "application/json", 400},
      {"a mark", graded, "application/json", 400},
      {"wrong types", "{\"run\":1,\"page\":[],\"name\":{},\"question\":\"3\",\"finished\":0}", "application/json", 400},
      {"a huge body", "{\"name\":\"" + std::string(1 << 20, 'a') + "\"}", "application/json", 413},
      {"not JSON at all", progress_body(server.run, page_1, "Иванов", 4), "text/plain", 415},
      {"a page that never said hello", progress_body(server.run, stranger, "Чужой", 4), "application/json", 403},
      {"another lesson's page", progress_body("another-lesson-run-0001", page_1, "Иванов", 4), "application/json",
       409},
  };
  for (const Case& k : cases) {
    const auto r = pc2.Post("/api/progress", k.body, k.type.c_str());
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
  }
  EXPECT_EQ(pc2.Get("/api/progress")->status, 405);
  Client t = teacher();
  EXPECT_EQ(board(t), nlohmann::json::parse("[{\"name\":\"Иванов\",\"question\":3,\"finished\":false}]"));
}

TEST_F(ClassroomProgress, EachAddressHasItsPagesAndItsPace) {
  // At most max_pages_per_address started pages a PC (a school's NAT is
  // one address): the next has no place on the board.
  Client pc2 = server.client("127.0.0.2");
  const int most = static_cast<int>(classroom::max_pages_per_address);
  const auto page_of = [](int i) {
    char page[37];
    std::snprintf(page, sizeof page, "7b000000-0000-4000-8000-%012d", i);
    return std::string(page);
  };
  // Hellos first: the address's bucket of updates is sized by the pages it
  // holds when it is first drawn on.
  for (int i = 0; i <= most; ++i) ASSERT_EQ(hello(pc2, page_of(i)), 200);
  for (int i = 0; i <= most; ++i) EXPECT_EQ(send(pc2, page_of(i), "p" + std::to_string(i), 1), i < most ? 204 : 403) << i;
  Client t = teacher();
  EXPECT_EQ(board(t).size(), classroom::max_pages_per_address);

  // Updates from one PC: a burst, then a pace; beyond it 429 with the
  // seconds to wait, and another PC is not held up.
  Client pc3 = server.client("127.0.0.3");
  ASSERT_EQ(hello(pc3, page_1), 200);
  const auto began = std::chrono::steady_clock::now();
  int taken = 0;
  Result refused;
  for (int i = 0; i < 400 && !refused; ++i) {
    auto r = pc3.Post("/api/progress", progress_body(server.run, page_1, "Быстров", i % 17), "application/json");
    ASSERT_TRUE(r) << i;
    if (r->status == 204) {
      ++taken;
    } else {
      refused = std::move(r);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(refused) << "no update was refused";
  EXPECT_EQ(refused->status, 429);
  EXPECT_GE(std::stoi(refused->get_header_value("Retry-After")), 1);
  EXPECT_GE(taken, 48);
  EXPECT_LE(taken, 48 + static_cast<int>(seconds * 4) + 1);
  Client pc4 = server.client("127.0.0.4");
  ASSERT_EQ(hello(pc4, page_2), 200);
  EXPECT_EQ(send(pc4, page_2, "Спокойный", 1), 204);
  // The teacher's own PC is not limited.
  Client own = server.client();
  ASSERT_EQ(hello(own, stranger), 200);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(send(own, stranger, "Учитель", i % 17), 204) << i;
}

}  // namespace
}  // namespace classroom_test
