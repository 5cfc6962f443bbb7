// The classroom server against a hostile network, over real sockets on
// 127.0.0.0/8 (each address a PC of its own): bodies it must not read,
// endless headers, slow and idle connections, floods from one PC, a second
// server on its port, a result of another lesson, and its stopping.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "classroom/classes/progress_board.hpp"
#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;


// How much the server may grow, whatever it is sent. Under AddressSanitizer
// freed memory is held back in quarantine and every block carries shadow
// and red zones, so the server's resident size says nothing about what it
// keeps; the sanitized build still sends it all and checks it serves on.
constexpr long memory_slack_kb = 4 * 1024;
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_size_counts = false;
#else
constexpr bool resident_size_counts = true;
#endif

std::string hello_body(int n) {
  char id[37];
  std::snprintf(id, sizeof id, "%08x-1111-4000-8000-%012x", 0xfeed0000u + static_cast<unsigned>(n), n);
  return std::string("{\"page\":\"") + id + "\"}";
}

// A POST's head as a client writes it, with these extra header lines.
std::string post_head(const std::string& target, const std::string& lines) {
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + lines + "\r\n";
}

struct ClassroomEdge : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-edge");
  ServerProcess server;
  void SetUp() override {
    server.start(dir);
    ASSERT_GT(server.port, 0) << server.printed;
    ASSERT_FALSE(server.run.empty());
  }
  void TearDown() override { fs::remove_all(dir); }

  nlohmann::json teacher_class(const std::string& query = "") {
    Client c = signed_in(server);
    const auto r = c.Get("/teacher/class" + query);
    EXPECT_TRUE(r && r->status == 200);
    return r ? nlohmann::json::parse(r->body) : nlohmann::json();
  }
  // Seconds from the signal to the server's end, and how it ended.
  std::pair<double, reliability::ChildResult> stop_with(int sig) {
    const auto start = SteadyClock::now();
    ::kill(server.child.pid, sig);
    const auto r = reliability::finish_child(server.child);
    server.child.pid = -1;
    return {std::chrono::duration<double>(SteadyClock::now() - start).count(), r};
  }
};

// A body the server must refuse from its headers alone: the answer comes
// while the client has sent none of it (so the server cannot have waited
// for it), and nothing is written.
TEST_F(ClassroomEdge, BodiesItMustNotReadAreRefusedFromTheHeaders) {
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* what;
    std::string head;
    int status;
  } cases[] = {
      {"a brotli body", post_head("/api/results", json + "Content-Encoding: br\r\nContent-Length: 828\r\n"), 415},
      {"a gzip body", post_head("/api/results", json + "Content-Encoding: gzip\r\nContent-Length: 100\r\n"), 415},
      {"a chunked body", post_head("/api/results", json + "Transfer-Encoding: chunked\r\n"), 411},
      {"chunked under gzip", post_head("/api/results", json + "Transfer-Encoding: gzip, chunked\r\n"), 411},
      {"no length at all", post_head("/api/results", json), 411},
      {"a body over 4 KB", post_head("/api/results", json + "Content-Length: 4097\r\n"), 413},
      {"a body of a gigabyte", post_head("/api/results", json + "Content-Length: 1000000000\r\n"), 413},
      {"a hello of a gigabyte", post_head("/api/hello", json + "Content-Length: 1000000000\r\n"), 413},
      {"a login of a gigabyte", post_head("/teacher/login", json + "Content-Length: 1000000000\r\n"), 413},
      {"a GET with a body", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", 413},
      {"a GET with a chunked body", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n", 411},
  };
  for (const Case& k : cases) {
    RawConnection c(server.port, "127.0.0.2");
    ASSERT_TRUE(c.send(k.head)) << k.what;
    const std::string answer = c.receive(3s);
    EXPECT_EQ(status_of(answer), k.status) << k.what << ": " << answer;
    EXPECT_TRUE(c.closed()) << k.what << ": the connection stays open after a refusal";
  }
  EXPECT_EQ(read_file(dir / "zachet"), "");
  EXPECT_EQ(read_file(dir / "zachet.journal"), "");
}

// A compressed bomb, a long chunked stream and endless header lines, sent
// by a few clients at once: refused, and the server's memory stays where it
// was.
TEST_F(ClassroomEdge, NothingSentGrowsTheServersMemory) {
  const long resting = resident_kb(server.child.pid);
  ASSERT_GT(resting, 0);
  std::vector<std::thread> clients;
  for (int i = 0; i < 12; ++i)
    clients.emplace_back([&, i] {
      RawConnection c(server.port, "127.0.0." + std::to_string(10 + i));
      const std::string filler(64 << 10, 'x');
      std::string head;
      switch (i % 3) {
        case 0:  // 828 bytes of brotli that would unpack to a gigabyte
          head = post_head("/api/results", "Content-Type: application/json\r\nContent-Encoding: br\r\nContent-Length: 828\r\n") +
                 std::string(828, '\x8b');
          break;
        case 1:  // a chunked body of tens of megabytes
          head = post_head("/api/results", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n");
          break;
        default:  // header lines without end
          head = "POST /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      }
      if (!c.send(head)) return;
      // Keep sending what the request goes on with (8 MB each) until the
      // server closes; a refused client is cut off.
      for (int n = 0; n < 128; ++n) {
        const std::string more = i % 3 == 1 ? "10000\r\n" + filler + "\r\n" : i % 3 == 2 ? std::string(64 << 10, 'h').replace(0, 0, "X-Line: ") + "\r\n" : filler;
        if (!c.send(more)) break;
      }
      c.receive(2s);
    });
  for (auto& t : clients) t.join();
  const long after = resident_kb(server.child.pid);
  if (resident_size_counts) {
    EXPECT_LT(after - resting, memory_slack_kb) << "resting " << resting << " KB, after " << after << " KB";
  }
  // And it still serves a student.
  Client c = server.client("127.0.0.3");
  const auto r = post_result(c, student(1).body(server.run));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(read_file(dir / "zachet"), student(1).record());
}

TEST_F(ClassroomEdge, HeaderBlockAndTargetAreBounded) {
  struct Case {
    const char* what;
    std::string request;
    int status;
  } cases[] = {
      {"a million header lines", "", 431},  // filled in below
      {"one header line of 9 KB", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(9000, 'a') + "\r\n\r\n", 431},
      {"a target of 3 KB", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"a target of 9 KB", "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
      {"headers just within", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(7000, 'a') + "\r\n\r\n", 200},
  };
  std::string lines = "GET / HTTP/1.1\r\nHost: x\r\n";
  for (int i = 0; i < 1000000; ++i) lines += "X-A: b\r\n";
  cases[0].request = lines + "\r\n";
  for (const Case& k : cases) {
    RawConnection c(server.port, "127.0.0.2");
    c.send(k.request);  // may be cut off half-way: the answer is what counts
    const std::string answer = c.receive(3s);
    EXPECT_EQ(status_of(answer), k.status) << k.what << ": " << answer.substr(0, 200);
  }
}

TEST_F(ClassroomEdge, MediaTypeIsExactlyJson) {
  struct Case {
    const char* type;
    int status;
  } cases[] = {
      {"application/jsonfoo", 415}, {"application/json-patch+json", 415}, {"text/json", 415},
      {"text/plain", 415},          {"", 415},                           {"application/json; charset=utf-8", 200},
      {"Application/JSON", 200},
  };
  int k = 0;
  for (const Case& c : cases) {
    Client client = server.client("127.0.0.2");
    const auto r = client.Post("/api/results", student(k++).body(server.run), c.type);
    ASSERT_TRUE(r) << c.type;
    EXPECT_EQ(r->status, c.status) << c.type << ": " << r->body;
  }
  EXPECT_EQ(read_file(dir / "zachet"), student(5).record() + student(6).record());
}

// A slow request is cut off at its deadline however it trickles, idle
// kept-alive connections close, and with hundreds of both open a student's
// result still gets through at once.
TEST_F(ClassroomEdge, SlowAndIdleClientsNeitherHoldTheServerNorStayForever) {
  constexpr int slow_count = 200, idle_count = 100;
  std::vector<std::unique_ptr<RawConnection>> slow, idle;
  for (int i = 0; i < slow_count; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port, "127.0.1." + std::to_string(1 + i % 20)));
    ASSERT_TRUE(slow.back()->send("P"));
  }
  for (int i = 0; i < idle_count; ++i) {
    idle.push_back(std::make_unique<RawConnection>(server.port, "127.0.2." + std::to_string(1 + i % 10)));
    ASSERT_TRUE(idle.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(status_of(idle.back()->receive(200ms)), 200);
  }
  // A byte a second on each slow one, for eight seconds: past the deadline
  // of a request, which each byte must not put off.
  const std::string request = post_head("/api/results", "Content-Type: application/json\r\nContent-Length: 10\r\n");
  const auto start = SteadyClock::now();
  std::thread student_pc([&] {
    std::this_thread::sleep_for(1500ms);
    Client c = server.client("127.0.0.3");
    const auto sent = SteadyClock::now();
    const auto r = post_result(c, student(2).body(server.run));
    EXPECT_TRUE(r && r->status == 200) << r.error;
    EXPECT_LT(SteadyClock::now() - sent, 2s) << "a student's result waited behind the slow connections";
  });
  for (std::size_t byte = 1; byte < 9; ++byte) {
    std::this_thread::sleep_until(start + std::chrono::seconds(byte));
    for (auto& s : slow) s->send(request.substr(byte, 1));
  }
  student_pc.join();
  // Each slow one is closed by now, five seconds after its first byte.
  for (auto& s : slow) {
    s->receive(500ms);
    EXPECT_TRUE(s->closed()) << "a request trickling a byte a second outlived its deadline";
  }
  for (auto& s : idle) {
    s->receive(500ms);
    EXPECT_TRUE(s->closed()) << "an idle kept-alive connection stayed open";
  }
  EXPECT_EQ(read_file(dir / "zachet"), student(2).record());
}

// Ctrl+C or SIGTERM with slow connections in the middle of their requests
// and a class sending: the server ends within two seconds, and every
// result it acknowledged is in zachet.
TEST_F(ClassroomEdge, StopsWithinTwoSecondsWhateverItsConnectionsDo) {
  for (int sig : {SIGTERM, SIGINT}) {
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < 100; ++i) {
      slow.push_back(std::make_unique<RawConnection>(server.port, "127.0.1." + std::to_string(1 + i % 10)));
      slow.back()->send("POST /api/results HTTP/1.1\r\nHost");
    }
    std::atomic<int> acknowledged{0};
    std::atomic<bool> stop{false};
    std::vector<std::thread> pages;
    std::mutex ids_mutex;
    std::vector<int> acked;
    for (int p = 0; p < 10; ++p)
      pages.emplace_back([&, p] {
        Client c = server.client("127.0.3." + std::to_string(1 + p));
        for (int k = p * 10; k < p * 10 + 10 && !stop; ++k) {
          const auto r = post_result(c, student(k).body(server.run));
          if (!r) break;
          if (r->status == 200) {
            std::lock_guard lock(ids_mutex);
            acked.push_back(k);
          }
        }
      });
    std::this_thread::sleep_for(300ms);
    const auto [seconds, ended] = stop_with(sig);
    stop = true;
    for (auto& t : pages) t.join();
    EXPECT_LT(seconds, 2.0) << "signal " << sig;
    EXPECT_TRUE(ended.exited) << "signal " << sig;
    EXPECT_EQ(ended.status, 0) << ended.output;
    // Every acknowledged result is written.
    const std::string log = read_file(dir / "zachet");
    for (int k : acked) EXPECT_NE(log.find(student(k).record()), std::string::npos) << k;
    EXPECT_EQ(log.size() % 37, 0u);
    if (sig == SIGTERM) {
      server.start(dir, {"--resume"});
      ASSERT_GT(server.port, 0) << server.printed;
    }
  }
}

// One PC sends results as fast as it can, opens connections without end
// and says hello for pages that do not exist: each bounded, while another
// PC's result is taken as ever.
TEST_F(ClassroomEdge, FloodsFromOnePcAreBounded) {
  Client flood = server.client("127.0.0.9");
  // Fake hellos: "started" grows by at most max_pages_per_address for the
  // address (and the test's own hello from the teacher's PC).
  for (int n = 0; n < 2000; ++n) {
    const auto r = flood.Post("/api/hello", hello_body(n), "application/json");
    ASSERT_TRUE(r && r->status == 200);
  }
  EXPECT_EQ(teacher_class()["started"], classroom::max_pages_per_address + 1);

  int stored = 0, slowed = 0;
  for (int k = 100; k < 300; ++k) {
    const auto r = post_result(flood, student(k).body(server.run));
    ASSERT_TRUE(r) << r.error;
    if (r->status == 200) ++stored;
    if (r->status == 429) {
      ++slowed;
      EXPECT_GE(std::stoi(r->get_header_value("Retry-After")), 1);
    }
  }
  EXPECT_EQ(stored, 20);
  EXPECT_EQ(slowed, 180);
  EXPECT_EQ(read_file(dir / "zachet").size(), 20u * 37);

  // Connections: beyond 32 open from the address, the next are turned away.
  std::vector<std::unique_ptr<RawConnection>> held;
  for (int i = 0; i < 40; ++i) held.push_back(std::make_unique<RawConnection>(server.port, "127.0.0.9"));
  int turned_away = 0;
  for (auto& h : held) {
    h->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string answer = h->receive(300ms);
    turned_away += status_of(answer) == 503;
  }
  EXPECT_EQ(turned_away, 40 - 32 + 1) << "the flooding client's own connection counts too";

  // Meanwhile another PC's result is taken.
  Client other = server.client("127.0.0.4");
  const auto r = post_result(other, student(1).body(server.run));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r->status, 200);
}

// A page of class 7A killed with a result in it; the next lesson's server
// (7B, another folder, the same address) refuses it with a status of its
// own, writes nothing, and says the run it is of; a resume keeps the run.
TEST_F(ClassroomEdge, AResultOfAnotherLessonIsRefused) {
  const std::string lesson_a = server.run;
  Client c = server.client("127.0.0.5");
  ASSERT_EQ(post_result(c, student(1).body(lesson_a))->status, 200);
  server.stop();
  ServerProcess resumed;
  resumed.start(dir, {"--resume"});
  EXPECT_EQ(resumed.run, lesson_a) << "a resume keeps the run";
  resumed.stop();

  const fs::path dir_b = reliability::fresh_directory("classroom-edge-b");
  ServerProcess lesson_b;
  lesson_b.start(dir_b);
  ASSERT_GT(lesson_b.port, 0);
  ASSERT_NE(lesson_b.run, lesson_a);
  Client b = lesson_b.client("127.0.0.5");
  const auto r = post_result(b, student(2).body(lesson_a));
  ASSERT_TRUE(r) << r.error;
  EXPECT_EQ(r->status, 409) << r->body;
  EXPECT_EQ(read_file(dir_b / "zachet"), "");
  EXPECT_EQ(read_file(dir_b / "zachet.journal"), "");
  // Its own run's is taken.
  EXPECT_EQ(post_result(b, student(2).body(lesson_b.run))->status, 200);
  EXPECT_EQ(read_file(dir_b / "zachet"), student(2).record());
  lesson_b.stop();
  fs::remove_all(dir_b);
}

TEST(ClassroomPort, ASecondServerOnTheSamePortStopsAndTheFirstKeepsEveryResult) {
  const fs::path first_dir = reliability::fresh_directory("classroom-port-a");
  const fs::path second_dir = reliability::fresh_directory("classroom-port-b");
  ServerProcess first;
  first.start(first_dir);
  ASSERT_GT(first.port, 0) << first.printed;
  ServerProcess second;
  const auto start = SteadyClock::now();
  second.start(second_dir, {"--port", std::to_string(first.port)});
  ASSERT_EQ(second.port, 0) << "a second server listens on the port too:\n" << second.printed;
  const auto ended = reliability::finish_child(second.child);
  second.child.pid = -1;
  EXPECT_LT(SteadyClock::now() - start, 5s);
  EXPECT_TRUE(ended.exited);
  EXPECT_EQ(ended.status, 1);
  const std::string said = second.printed + ended.output;
  EXPECT_NE(said.find("port " + std::to_string(first.port)), std::string::npos) << said;
  // Every result goes to the first.
  for (int k = 0; k < 40; ++k) {
    Client c = first.client("127.0.4." + std::to_string(1 + k));
    const auto r = post_result(c, student(k).body(first.run));
    ASSERT_TRUE(r && r->status == 200) << k;
  }
  EXPECT_EQ(read_file(first_dir / "zachet").size(), 40u * 37);
  EXPECT_EQ(read_file(second_dir / "zachet"), "");
  first.stop();
  fs::remove_all(first_dir);
  fs::remove_all(second_dir);
}

TEST(ClassroomStart, AShortTeachersCodeIsRefused) {
  const fs::path where = reliability::fresh_directory("classroom-code");
  fs::create_directories(where / "site");
  write_file(where / "site" / "index.html", "<!DOCTYPE html>");
  for (const char* code : {"A", "SHORT-1", "1234567", "a-b-c-d-", "ab cd ef", "абвг", "--------", "        "}) {
    const reliability::Child child = reliability::start_child(
        where, {"env", std::string("MODELTEST_TEACHER_CODE=") + code, server_path, "--listen", "127.0.0.1", "--port",
                "0", "--site", (where / "site").string()});
    // It ends at once; one that took the code and serves is ended here.
    siginfo_t ended{};
    for (auto until = SteadyClock::now() + 5s; SteadyClock::now() < until && ended.si_pid == 0;) {
      std::this_thread::sleep_for(20ms);
      ::waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    }
    if (ended.si_pid == 0) ::kill(child.pid, SIGKILL);
    const auto r = reliability::finish_child(child);
    EXPECT_TRUE(r.exited) << code << ": it served with the code";
    EXPECT_NE(r.status, 0) << code;
    EXPECT_NE(r.output.find("MODELTEST_TEACHER_CODE"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("http://"), std::string::npos) << code << ": it listened";
  }
  fs::remove_all(where);
}

TEST(ClassroomSite, OnlyTheFoldersOwnRegularFilesAreServed) {
  const fs::path where = reliability::fresh_directory("classroom-site");
  ServerProcess server;
  fs::create_directories(where / "site" / "inner");
  fs::create_directories(where / "outside");
  write_file(where / "outside" / "secret.txt", "the teacher's secret");
  write_file(where / "site" / "inner" / "deep.txt", "deep");
  write_file(where / "site" / "plain.txt", "plain");
  fs::create_symlink("/etc/passwd", where / "site" / "passwd.txt");
  fs::create_symlink(where / "outside" / "secret.txt", where / "site" / "secret.txt");
  fs::create_symlink(where / "site" / "plain.txt", where / "site" / "again.txt");
  fs::create_directory_symlink(where / "outside", where / "site" / "out");
  server.start(where);
  ASSERT_GT(server.port, 0) << server.printed;
  Client c = server.client();
  for (const char* path : {"/passwd.txt", "/secret.txt", "/again.txt", "/out/secret.txt", "/inner/deep.txt"}) {
    const auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path << ": " << r->body;
  }
  EXPECT_EQ(c.Get("/plain.txt")->body, "plain");
  server.stop();
  fs::remove_all(where);
}

// Browsers send every cookie of the host, whatever its port: the teacher's
// session is found among the others.
TEST_F(ClassroomEdge, TheTeachersSessionIsFoundAmongOtherCookies) {
  const std::string session = teacher_cookie(server);
  ASSERT_EQ(session.rfind("modeltest_teacher=", 0), 0u) << session;
  const std::string token = session.substr(session.find('=') + 1);
  struct Case {
    std::string cookie;
    int status;
  } cases[] = {
      {session, 200},
      {"other=1; " + session + "; more=2", 200},
      {"other=1;" + session + ";more=2", 200},
      {"a=1; b=2; " + session, 200},
      {"xmodeltest_teacher=" + token, 401},
      {"other=" + token, 401},
      {"modeltest_teacher=" + teacher_code, 401},
      {"", 401},
  };
  for (const Case& k : cases) {
    Client c = server.client();
    c.set_default_headers({{"Cookie", k.cookie}});
    const auto r = c.Get("/teacher/class");
    ASSERT_TRUE(r) << k.cookie;
    EXPECT_EQ(r->status, k.status) << k.cookie;
  }
}

// The teacher's page asks for what came since it last asked: the students
// after the first N of the run it has, the counts and the table whole.
TEST_F(ClassroomEdge, TheTeachersPageGetsOnlyWhatChanged) {
  for (int k = 0; k < 5; ++k) {
    Client c = server.client("127.0.5." + std::to_string(1 + k));
    ASSERT_EQ(post_result(c, student(k).body(server.run))->status, 200);
  }
  const std::string run = "&run=" + server.run;
  const auto whole = teacher_class();
  ASSERT_EQ(whole["students"].size(), 5u);
  EXPECT_EQ(whole["run"], server.run);
  struct Case {
    std::string query;
    std::size_t students;
    int since;
  } cases[] = {
      {"?since=0" + run, 5, 0},   {"?since=3" + run, 2, 3},        {"?since=5" + run, 0, 5},
      {"?since=9" + run, 5, 0},   {"?since=3&run=another-run-entirely", 5, 0}, {"?since=3", 5, 0},
      {"?since=x" + run, 5, 0},
  };
  for (const Case& k : cases) {
    const auto cls = teacher_class(k.query);
    EXPECT_EQ(cls["finished"], 5) << k.query;
    EXPECT_EQ(cls["since"], k.since) << k.query;
    ASSERT_EQ(cls["students"].size(), k.students) << k.query;
    // The newest first, the same as the whole roster's first ones.
    for (std::size_t i = 0; i < k.students; ++i) EXPECT_EQ(cls["students"][i], whole["students"][i]) << k.query;
    EXPECT_EQ(cls["questions"], whole["questions"]) << k.query;
  }
}

}  // namespace
}  // namespace classroom_test
