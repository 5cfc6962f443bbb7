// The real server where a file, a request or a crowd could once stop it or
// fool it: a folder whose name is not UTF-8, a zachet that cannot be read,
// HEAD and HTTP/1.0, slow readers of the largest file, a full connection
// table, and the edge's limits one byte either side.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_size_counts = false;  // see classroom_edge_test.cpp
#else
constexpr bool resident_size_counts = true;
#endif

std::string header_of(const std::string& answer) { return answer.substr(0, answer.find("\r\n\r\n") + 4); }
std::string body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}
// The value of a header line of a raw answer, or "".
std::string field_of(const std::string& answer, const std::string& name) {
  const std::string header = header_of(answer);
  const std::size_t at = header.find("\r\n" + name + ": ");
  if (at == std::string::npos) return "";
  const std::size_t from = at + 4 + name.size();
  return header.substr(from, header.find("\r\n", from) - from);
}

// The size of the browser version's program, as served.
constexpr std::size_t wasm_bytes = 235 * 1024;

struct Faults : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-faults");
  ServerProcess server;
  void TearDown() override {
    server.kill_now();
    fs::remove_all(dir);
  }
  void start(const fs::path& where, std::vector<std::string> extra = {}) {
    fs::create_directories(where / "site");
    std::string wasm(wasm_bytes, '\0');
    std::mt19937 random(7);
    for (char& c : wasm) c = static_cast<char>(random());
    write_file(where / "site" / "modeltest.wasm", wasm);
    server.start(where, std::move(extra));
    ASSERT_GT(server.port, 0) << server.printed;
  }
  // The server is up and serves a page.
  void expect_serving(const char* after) {
    const Result r = server.client("127.0.0.2").Get("/");
    ASSERT_TRUE(r) << after << ": " << r.error;
    EXPECT_EQ(r->status, 200) << after;
    const Result hello = server.client("127.0.0.2")
                             .Post("/api/hello", "{\"page\":\"00000000-0000-4000-8000-0000000000bb\"}",
                                   "application/json");
    ASSERT_TRUE(hello) << after;
    EXPECT_EQ(hello->status, 200) << after;
  }
};

// A class folder named in another code page ("7Б" in CP1251): the teacher's
// page's first request is answered, the folder's bytes that are no UTF-8
// shown as U+FFFD.
TEST_F(Faults, AFolderWhoseNameIsNotUtf8IsShownAndTheServerGoesOn) {
  const fs::path folder = dir / "7\xc1";
  start(folder);
  Client teacher = signed_in(server);
  const Result info = teacher.Get("/teacher/info");
  ASSERT_TRUE(info) << info.error;
  ASSERT_EQ(info->status, 200) << info->body;
  const std::string shown = nlohmann::json::parse(info->body).value("folder", "");
  EXPECT_NE(shown.find("7\xEF\xBF\xBD"), std::string::npos) << shown;
  expect_serving("the info of a folder not in UTF-8");
}

// zachet replaced by a folder: its download is a 500 that says so, /healthz
// names the failure, and the server goes on serving.
TEST_F(Faults, AZachetThatCannotBeReadIsA500AndTheServerGoesOn) {
  start(dir);
  Client teacher = signed_in(server);
  fs::remove(dir / "zachet");
  fs::create_directory(dir / "zachet");
  const Result download = teacher.Get("/teacher/zachet");
  ASSERT_TRUE(download) << download.error;
  EXPECT_EQ(download->status, 500) << download->body;
  const Result health = server.client().Get("/healthz");
  ASSERT_TRUE(health) << health.error;
  EXPECT_EQ(health->status, 503) << health->body;
  EXPECT_NE(health->body.find("store failed"), std::string::npos) << health->body;
  expect_serving("a download that failed");
  EXPECT_EQ(teacher.Get("/teacher/class")->status, 200);
}

// A browser that takes gzip gets the program's script gzipped, with the
// same length in its HEAD; a reload of an unchanged file is a 304 with no
// body, on the same connection; one that does not take gzip gets the bytes.
TEST_F(Faults, FilesGoGzippedAndAReloadOfAnUnchangedOneIsA304) {
  std::string script;
  while (script.size() < 60000) script += "function frame(n) { return n + 1; } // " + std::to_string(script.size()) + "\n";
  fs::create_directories(dir / "site");
  write_file(dir / "site" / "modeltest.js", script);
  start(dir);
  RawConnection c(server.port, "127.0.0.2");
  ASSERT_TRUE(c.send("GET /modeltest.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string whole = c.receive_answer();
  EXPECT_EQ(field_of(whole, "Content-Encoding"), "");
  EXPECT_TRUE(body_of(whole) == script) << header_of(whole);
  const std::string tag = field_of(whole, "ETag");
  ASSERT_FALSE(tag.empty()) << header_of(whole);

  ASSERT_TRUE(c.send("GET /modeltest.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, br\r\n\r\n"));
  const std::string packed = c.receive_answer();
  EXPECT_EQ(status_of(packed), 200);
  EXPECT_EQ(field_of(packed, "Content-Encoding"), "gzip");
  EXPECT_EQ(field_of(packed, "Vary"), "Accept-Encoding");
  const std::size_t packed_bytes = body_of(packed).size();
  EXPECT_LT(packed_bytes, script.size() / 5);
  EXPECT_EQ(field_of(packed, "Content-Length"), std::to_string(packed_bytes));
  EXPECT_EQ(body_of(packed).substr(0, 2), "\x1f\x8b");

  ASSERT_TRUE(c.send("HEAD /modeltest.js HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n"));
  const std::string head = c.receive_answer(true);
  EXPECT_EQ(field_of(head, "Content-Length"), std::to_string(packed_bytes)) << head;

  for (const std::string& teacher : {std::string("/teacher"), std::string("/modeltest.js")}) {
    ASSERT_TRUE(c.send("GET " + teacher + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\n\r\n"));
    const std::string first = c.receive_answer();
    ASSERT_EQ(status_of(first), 200) << teacher;
    const std::string first_tag = field_of(first, "ETag");
    ASSERT_TRUE(c.send("GET " + teacher + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip\r\nIf-None-Match: " +
                       first_tag + "\r\n\r\n"));
    const std::string reload = c.receive_answer(true);
    EXPECT_EQ(status_of(reload), 304) << teacher << ": " << reload;
    EXPECT_EQ(body_of(reload), "") << teacher;
    EXPECT_EQ(field_of(reload, "ETag"), first_tag) << teacher;
  }
  // The connection goes on after the 304s.
  ASSERT_TRUE(c.send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nIf-None-Match: " + tag + "\r\n\r\n"));
  EXPECT_EQ(status_of(c.receive_answer()), 200);
}

// HEAD has the length of its GET and no body; HTTP/1.0 asking to keep its
// connection is told it is kept, and is.
TEST_F(Faults, HeadHasItsGetsLengthAndHttp10KeepAliveIsKept) {
  start(dir);
  RawConnection c(server.port, "127.0.0.2");
  ASSERT_TRUE(c.send("GET /modeltest.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string get = c.receive_answer();
  EXPECT_EQ(status_of(get), 200);
  EXPECT_EQ(field_of(get, "Content-Length"), std::to_string(wasm_bytes));
  EXPECT_EQ(body_of(get).size(), wasm_bytes);
  ASSERT_TRUE(c.send("HEAD /modeltest.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string head = c.receive_answer(true);
  EXPECT_EQ(status_of(head), 200) << head;
  EXPECT_EQ(field_of(head, "Content-Length"), std::to_string(wasm_bytes));
  // Nothing follows the HEAD's header: the next answer begins at once.
  ASSERT_TRUE(c.send("HEAD /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  const std::string next = c.receive_answer(true);
  EXPECT_EQ(status_of(next), 200) << next;
  EXPECT_EQ(field_of(next, "Content-Length"), "3");

  RawConnection old(server.port, "127.0.0.3");
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(old.send("GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n")) << i;
    const std::string a = old.receive_answer();
    EXPECT_EQ(status_of(a), 200) << i << ": " << a;
    EXPECT_EQ(field_of(a, "Connection"), "keep-alive") << i << ": " << header_of(a);
  }
  RawConnection plain(server.port, "127.0.0.4");
  ASSERT_TRUE(plain.send("GET / HTTP/1.0\r\n\r\n"));
  plain.receive();
  EXPECT_TRUE(plain.closed()) << "HTTP/1.0 without keep-alive is closed after its answer";
}

// Slow readers of the largest file (each connection sends its GET and
// reads next to nothing) hold no copy of it each: the server's memory grows
// by a small part of what one copy a connection would take.
TEST_F(Faults, SlowReadersOfTheProgramShareOneCopyOfIt) {
  start(dir);
  constexpr int readers = 300;
  constexpr int per_pc = 30;
  const long before = resident_kb(server.child.pid);
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int i = 0; i < readers; ++i) {
    slow.push_back(std::make_unique<RawConnection>(server.port, "127.0.1." + std::to_string(2 + i / per_pc), 4096));
    ASSERT_TRUE(slow.back()->send("GET /modeltest.wasm HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
  }
  // Every answer is on its way: each reader has its first bytes.
  for (int i = 0; i < readers; ++i) ASSERT_TRUE(slow[i]->readable()) << i;
  const long during = resident_kb(server.child.pid);
  const long grown_kb = during - before;
  const long one_copy_each_kb = readers * static_cast<long>(wasm_bytes) / 1024;
  std::cout << "slow readers: " << readers << ", resident " << before << " KB -> " << during << " KB (+" << grown_kb
            << " KB; a copy each would be +" << one_copy_each_kb << " KB)\n";
  if (resident_size_counts) {
    EXPECT_LT(grown_kb, one_copy_each_kb / 4);
  }
  slow.clear();
  expect_serving("slow readers");
}

// The connections the server takes are what its open-file limit leaves
// beside its own files: one more is answered 503, not left unanswered.
TEST_F(Faults, PastItsConnectionCapANewcomerIsAnswered503) {
  constexpr int files = 256;
  constexpr int cap = files - 64;  // the headroom the server keeps, a quarter, at least 64
  server.launcher = {"prlimit", "--nofile=" + std::to_string(files) + ":" + std::to_string(files), "--"};
  start(dir);
  std::vector<std::unique_ptr<RawConnection>> held;
  int admitted = 0;
  std::string refusal;
  for (int i = 0; i < cap + 8 && refusal.empty(); ++i) {
    // From the teacher's PC, which has no limit of its own per address.
    auto c = std::make_unique<RawConnection>(server.port);
    ASSERT_TRUE(c->send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) << i;
    const std::string a = c->receive_answer();
    if (status_of(a) == 503) {
      refusal = a;
    } else {
      ASSERT_EQ(status_of(a), 200) << i << ": " << a;
    }
    if (refusal.empty()) ++admitted;
    held.push_back(std::move(c));
  }
  ASSERT_FALSE(refusal.empty()) << "no refusal after " << admitted << " connections";
  EXPECT_NE(refusal.find("too many connections"), std::string::npos) << refusal;
  // The connection the start's hello used may still be closing.
  EXPECT_GE(admitted, cap - 1);
  EXPECT_LE(admitted, cap);
  // The connections it holds are served on (a newcomer would have to wait
  // for the server to see these close, which no answer tells).
  ASSERT_TRUE(held.front()->send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_EQ(status_of(held.front()->receive_answer()), 200);
}

// The edge's limits, one byte either side.
TEST_F(Faults, TheEdgesLimitsHoldAtTheirBoundary) {
  start(dir);
  const std::string hello = "{\"page\":\"00000000-0000-4000-8000-0000000000cc\"}";
  const auto post = [](const std::string& target, const std::string& body) {
    return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  // A target of n bytes: "/?" and filler.
  const auto get_target = [](std::size_t n) {
    return "GET /?" + std::string(n - 2, 'a') + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  };
  // A JSON body of n bytes: the hello padded with blanks.
  const auto padded = [&](std::size_t n) { return hello + std::string(n - hello.size(), ' '); };
  struct Case {
    const char* what;
    std::string bytes;
    int status;
  } cases[] = {
      {"a target of 2048 bytes", get_target(2048), 200},
      {"a target of 2049 bytes", get_target(2049), 414},
      {"a body of 4096 bytes", post("/api/hello", padded(4096)), 200},
      {"a body of 4097 bytes", post("/api/hello", padded(4097)), 413},
  };
  for (const Case& k : cases) {
    RawConnection c(server.port, "127.0.0.5");
    ASSERT_TRUE(c.send(k.bytes)) << k.what;
    const std::string a = c.receive_answer();
    EXPECT_EQ(status_of(a), k.status) << k.what << ": " << a.substr(0, 200);
  }
}

// A body refused from its headers while the client is still sending it
// (as a browser uploads): the server reads and drops what follows for a
// while, so the client's sending is not cut off with a reset before it
// reads the refusal.
TEST_F(Faults, ARefusedBodyIsDrainedWhileTheClientStillSends) {
  start(dir);
  RawConnection c(server.port, "127.0.0.7");
  ASSERT_TRUE(c.send("POST /api/results HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                     "Content-Length: 100000\r\n\r\n"));
  const std::string answer = c.receive_answer();
  EXPECT_EQ(status_of(answer), 413) << answer;
  // The server is done sending (it has shut its side) but still reads.
  c.receive();
  ASSERT_TRUE(c.closed());
  for (int chunk = 0; chunk < 4; ++chunk)
    EXPECT_TRUE(c.send(std::string(16384, ' '))) << "chunk " << chunk << " met a closed connection";
}

// A request has 5 s from its first byte, its body included: headers that
// end 3 s in do not give the body 5 s more.
TEST_F(Faults, ARequestsDeadlineRunsFromItsFirstByteThroughItsBody) {
  start(dir);
  const std::string head =
      "POST /api/hello HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\nContent-Length: 10\r\n\r\n";
  RawConnection c(server.port, "127.0.0.6");
  const auto first = std::chrono::steady_clock::now();
  ASSERT_TRUE(c.send(head.substr(0, 1)));
  std::this_thread::sleep_until(first + 3s);
  ASSERT_TRUE(c.send(head.substr(1)));
  std::this_thread::sleep_until(first + 4s);
  ASSERT_TRUE(c.send("{"));
  // Closed at 5 s; a deadline started again for the body would hold it to 8 s.
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(first + 6500ms - std::chrono::steady_clock::now());
  c.receive(left);
  EXPECT_TRUE(c.closed()) << "the body got a deadline of its own";
}

}  // namespace
}  // namespace classroom_test
