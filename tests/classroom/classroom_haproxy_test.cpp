// Debian's real HAProxy with docs/haproxy.cfg (its addresses and ports
// replaced by this machine's free ones) in front of three servers: the
// students' PCs (127.0.0.2 and on) send hellos and results through it, each
// server sees each PC's own address, and /healthz decides which servers
// HAProxy uses; a server killed costs its PCs no request and is marked
// down; HTTPS with the school's certificate (a throw-away authority made
// here) gives the teacher a Secure cookie, and plain HTTP is sent on to it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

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

  void start(const fs::path& certificate = {}) {
    for (int i = 0; i < 3; ++i) {
      servers[i].start(dir / ("room" + std::to_string(i + 1)), {"--trusted-proxy", proxy_source});
      ASSERT_GT(servers[i].port, 0) << servers[i].printed;
    }
    balancer.start(dir, {servers[0].port, servers[1].port, servers[2].port}, pc(0), certificate);
    port = balancer.port;
  }

  // Waits until HAProxy's stats say `room` (0, 1, 2) is `status`; false
  // when it never does within `limit`, a bound that only stops a broken
  // test.
  bool wait_for_status(int room, const std::string& status, std::chrono::seconds limit = std::chrono::seconds(20)) {
    for (const auto deadline = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < deadline;
         std::this_thread::sleep_for(std::chrono::milliseconds(20)))
      if (balancer.status_of("room" + std::to_string(room + 1)) == status) return true;
    return false;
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

// A server SIGKILLed while its students' pages send: HAProxy sends each of
// their requests that finds it gone to another server at once, no request
// begun after the kill fails, and the checks mark it down. The time from
// the kill to the mark is printed, for docs/figures.md; it is not checked.
TEST_F(BehindHaproxy, AKilledServersStudentsAreServedElsewhereAndItIsMarkedDown) {
  start();
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wait_for_status(i, "UP")) << i;
  // Over plain HTTP the teacher's cookie is not Secure (a browser would
  // not send it back).
  {
    const auto r = Client(port, pc(0)).Post("/teacher/login", "{\"code\":\"" + teacher_code + "\"}", "application/json");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : r.error);
    EXPECT_EQ(r->get_header_value("Set-Cookie").find("Secure"), std::string::npos) << r->get_header_value("Set-Cookie");
  }
  const int pcs = 9;
  // Each PC's first result, to learn its room.
  std::vector<int> room(pcs);
  std::map<int, int> in_room;
  for (int k = 0; k < pcs; ++k) {
    Client c(port, pc(k));
    const auto hello = c.Post("/api/hello", "{\"page\":\"00000000-0000-4000-8000-0000000001" + std::to_string(10 + k) + "\"}",
                              "application/json");
    ASSERT_TRUE(hello && hello->status == 200) << k;
    const auto r = post_result(c, student(100 * k).body(nlohmann::json::parse(hello->body).value("run", "")));
    ASSERT_TRUE(r && r->status == 200) << k << " " << (r ? std::to_string(r->status) + " " + r->body : r.error);
    room[k] = room_of(100 * k);
    ASSERT_GE(room[k], 0) << k;
    ++in_room[room[k]];
  }
  const int victim = std::max_element(in_room.begin(), in_room.end(), [](const auto& a, const auto& b) {
                       return a.second < b.second;
                     })->first;

  // Each PC: a hello every 15 ms, and with every eighth a result (a server
  // takes some 20 results of a PC at once), as a page that is sent on says
  // hello and sends its result again: a result that reaches another room
  // than its hello is refused as another lesson's (409) and sent again
  // after a new hello.
  std::atomic<bool> killed{false}, done{false};
  std::atomic<int> after_down_rounds{0};
  std::atomic<bool> down{false};
  std::mutex m;
  std::vector<std::string> failures_after, failures_in_flight;
  std::vector<std::vector<int>> answered_after(pcs);  // the students each PC had acknowledged after the kill
  std::atomic<int> rounds_before{0};
  std::vector<std::thread> pages;
  for (int k = 0; k < pcs; ++k)
    pages.emplace_back([&, k] {
      Client c(port, pc(k));
      std::string run;
      int after_down = 0;
      int sent = 0;
      bool answered_since_kill = false, counted = false;
      for (int n = 1; !done; ++n, std::this_thread::sleep_for(std::chrono::milliseconds(15))) {
        // After the kill, a result with every hello until one is answered.
        const bool with_result = sent < 15 && (n % 8 == 1 || (killed && !answered_since_kill));
        const int who = 100 * k + (with_result ? ++sent : 0);
        for (int attempt = 0; attempt < 3; ++attempt) {
          const bool begun_after = killed;
          const auto note = [&](const std::string& what) {
            std::lock_guard lock(m);
            (begun_after ? failures_after : failures_in_flight).push_back("PC " + std::to_string(k) + ": " + what);
          };
          const auto hello = c.Post("/api/hello", "{\"page\":\"00000000-0000-4000-8000-0000000001" + std::to_string(10 + k) + "\"}",
                                    "application/json");
          if (!hello || hello->status != 200) {
            note("hello: " + (hello ? std::to_string(hello->status) + " " + hello->body : hello.error));
            continue;
          }
          run = nlohmann::json::parse(hello->body).value("run", "");
          if (!with_result) break;
          const bool result_after = killed;
          const auto r = post_result(c, student(who).body(run));
          if (r && r->status == 200) {
            if (result_after) {
              std::lock_guard lock(m);
              answered_after[k].push_back(who);
              answered_since_kill = true;
            }
            break;
          }
          if (!r || r->status != 409) note("result: " + (r ? std::to_string(r->status) + " " + r->body : r.error));
        }
        if (!killed) ++rounds_before;
        // Done: three rounds since the mark and a result answered since the
        // kill.
        if (down && ++after_down >= 3 && answered_since_kill && !std::exchange(counted, true)) ++after_down_rounds;
      }
    });
  while (rounds_before < 3 * pcs) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const auto kill_at = std::chrono::steady_clock::now();
  servers[victim].kill_now();
  killed = true;
  const bool marked_down = wait_for_status(victim, "DOWN");
  const auto down_at = std::chrono::steady_clock::now();
  down = true;
  // Bounded only so that a PC never answered ends the test (checked below).
  for (const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       marked_down && after_down_rounds < pcs && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  done = true;
  for (std::thread& t : pages) t.join();
  ASSERT_TRUE(marked_down) << "HAProxy never marked the killed server down: " << balancer.ask("show stat");

  std::string all;
  for (const std::string& f : failures_after) all += "  " + f + "\n";
  EXPECT_TRUE(failures_after.empty()) << "requests begun after the kill failed:\n" << all;
  // Every result acknowledged after the kill is in one of the rooms left,
  // and the killed room's PCs had theirs acknowledged there.
  std::string zachets;
  for (int i = 0; i < 3; ++i)
    if (i != victim) zachets += read_file(servers[i].dir / "zachet");
  const std::string dead_zachet = read_file(servers[victim].dir / "zachet");
  for (int k = 0; k < pcs; ++k) {
    if (room[k] == victim) {
      EXPECT_FALSE(answered_after[k].empty()) << "PC " << k << " of the killed room was never answered";
    }
    for (const int who : answered_after[k]) {
      EXPECT_NE(zachets.find(student(who).record()), std::string::npos) << "PC " << k << ", student " << who;
      EXPECT_EQ(dead_zachet.find(student(who).record()), std::string::npos) << "PC " << k << ", student " << who;
    }
  }
  std::cout << "[ figure ] killed server marked down after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(down_at - kill_at).count() << " ms; requests in flight at the kill that failed: " << failures_in_flight.size()
            << "; begun after it that failed: " << failures_after.size() << "\n";
}

// A throw-away authority and the school's certificate for school.test
// signed by it, made with Debian's openssl in `dir`: ca.pem for the client,
// school.pem (certificate and key) for HAProxy. "" when made, else why not.
std::string make_school_certificate(const fs::path& dir) {
  write_file(dir / "school.ext",
             "subjectAltName=DNS:school.test\nbasicConstraints=critical,CA:FALSE\nextendedKeyUsage=serverAuth\n");
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key",
       "-out", "ca.pem", "-days", "2", "-subj", "/CN=Test school authority"},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "school.key",
       "-out", "school.csr", "-subj", "/CN=school.test"},
      {"openssl", "x509", "-req", "-in", "school.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-days",
       "2", "-extfile", "school.ext", "-out", "school.crt"},
  };
  for (const auto& step : steps) {
    const auto r = reliability::run_child(dir, step);
    if (!r.exited || r.status != 0) return step[1] + ": " + r.output;
  }
  write_file(dir / "school.pem", read_file(dir / "school.crt") + read_file(dir / "school.key"));
  return "";
}

// HTTPS with the school's certificate: a client that trusts the school's
// authority signs in and gets a Secure cookie, and the teacher's page works
// at its https address; one that does not trust it gets nothing; plain HTTP
// is sent on to HTTPS without reaching a server.
TEST_F(BehindHaproxy, HttpsWithTheSchoolsCertificateAndPlainHttpSentOnToIt) {
  const std::string made = make_school_certificate(dir);
  ASSERT_EQ(made, "");
  start(dir / "school.pem");
  if (HasFatalFailure()) return;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(wait_for_status(i, "UP")) << i;
  const std::string https = "https://school.test:" + std::to_string(balancer.tls_port);
  std::string http = "http://school.test:" + std::to_string(port);
  // curl, from a student's PC, with school.test at this machine.
  const auto curl = [&](std::vector<std::string> args) {
    std::vector<std::string> argv = {"curl", "-sS", "-i", "--max-time", "20", "--interface", pc(1), "--resolve",
                                     "school.test:" + std::to_string(balancer.tls_port) + ":127.0.0.1", "--resolve",
                                     "school.test:" + std::to_string(port) + ":127.0.0.1"};
    argv.insert(argv.end(), args.begin(), args.end());
    return reliability::run_child(dir, argv);
  };
  // A header of the answer by its name in small letters (HAProxy writes
  // them so).
  const auto header = [](const std::string& answer, const std::string& name) {
    std::string lower = answer;
    for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    const std::size_t at = lower.find("\r\n" + name + ": ");
    if (at == std::string::npos) return std::string();
    const std::size_t from = at + 4 + name.size();
    return answer.substr(from, answer.find("\r\n", from) - from);
  };
  const std::vector<std::string> json = {"-H", "Content-Type: application/json"};
  const std::string login = "{\"code\":\"" + teacher_code + "\"}";

  auto r = curl({"--cacert", "ca.pem", "-H", "Content-Type: application/json", "--data", login, https + "/teacher/login"});
  ASSERT_TRUE(r.exited && r.status == 0) << reliability::describe(r);
  ASSERT_EQ(r.output.rfind("HTTP/1.1 200", 0), 0u) << r.output;
  const std::string set_cookie = header(r.output, "set-cookie");
  EXPECT_NE(set_cookie.find("; Secure"), std::string::npos) << set_cookie;
  const std::string cookie = set_cookie.substr(0, set_cookie.find(';'));

  r = curl({"--cacert", "ca.pem", "-H", "Cookie: " + cookie, https + "/teacher/info"});
  ASSERT_TRUE(r.exited && r.status == 0) << reliability::describe(r);
  ASSERT_EQ(r.output.rfind("HTTP/1.1 200", 0), 0u) << r.output;
  const std::string token =
      nlohmann::json::parse(r.output.substr(r.output.find("\r\n\r\n") + 4)).value("token", "");
  ASSERT_FALSE(token.empty()) << r.output;

  // Not trusting the school's authority: the certificate is refused.
  r = curl({"--data", login, https + "/teacher/login"});
  EXPECT_TRUE(r.exited && r.status != 0) << reliability::describe(r);
  EXPECT_EQ(r.output.find("HTTP/"), std::string::npos) << r.output;

  // Plain HTTP, a page or a result: sent on to the same place over HTTPS,
  // the method kept, no server reached.
  const std::string before = read_file(servers[0].dir / "zachet") + read_file(servers[1].dir / "zachet") +
                             read_file(servers[2].dir / "zachet");
  for (const auto& [what, args] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           {"/teacher", {http + "/teacher"}},
           {"/api/results", {"-H", "Content-Type: application/json", "--data", student(7).body(servers[0].run),
                             http + "/api/results"}}}) {
    r = curl(args);
    ASSERT_TRUE(r.exited && r.status == 0) << what << ": " << reliability::describe(r);
    EXPECT_EQ(r.output.rfind("HTTP/1.1 307", 0), 0u) << what << ": " << r.output;
    EXPECT_EQ(header(r.output, "location"), http.replace(0, 4, "https") + what) << r.output;
    http = "http://school.test:" + std::to_string(port);
  }
  EXPECT_EQ(read_file(servers[0].dir / "zachet") + read_file(servers[1].dir / "zachet") +
                read_file(servers[2].dir / "zachet"),
            before);

  // The teacher's page's change from its https origin is taken.
  r = curl({"--cacert", "ca.pem", "-H", "Content-Type: application/json", "-H", "Cookie: " + cookie, "-H",
            "X-Modeltest-Token: " + token, "-H", "Origin: " + https, "--data", "{}", https + "/teacher/end"});
  ASSERT_TRUE(r.exited && r.status == 0) << reliability::describe(r);
  EXPECT_EQ(r.output.rfind("HTTP/1.1 200", 0), 0u) << r.output;
}

}  // namespace
}  // namespace classroom_test
