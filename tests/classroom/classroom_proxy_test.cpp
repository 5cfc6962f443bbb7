// The server behind a load balancer, over real HTTP: GET /healthz as the
// balancer's check sees it, and the students' addresses a trusted proxy
// relays in its PROXY header (version 2), each limited as a PC of its own.
//
// The trusted proxy is played by connections bound to 127.0.0.9 (the
// server is started with --trusted-proxy 127.0.0.9); a student's PC that
// reaches the server directly by 127.0.0.2 and on.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;

const std::string proxy_address = "127.0.0.9";

// The PROXY header (version 2, TCP over IPv4) a proxy puts before the
// connection it relays for `client`; `tls`: with the SSL TLV of a client
// that came over TLS, as HAProxy's send-proxy-v2-ssl sends it.
std::string proxy_header(const std::string& client, bool tls = false) {
  in_addr a{};
  EXPECT_EQ(inet_pton(AF_INET, client.c_str(), &a), 1) << client;
  // Type 0x20, 15 bytes: the client flags (1: over TLS), the certificate's
  // check (0: none asked), its version as a TLV of its own.
  const std::string ssl = tls ? std::string("\x20\x00\x0f\x01\0\0\0\0\x21\x00\x07TLSv1.3", 18) : "";
  std::string h("\r\n\r\n\0\r\nQUIT\n", 12);
  h += "\x21\x11";
  h += {'\0', static_cast<char>(12 + ssl.size())};
  h.append(reinterpret_cast<const char*>(&a.s_addr), 4);
  h += std::string("\x7f\x00\x00\x01", 4);  // the address the proxy was reached at
  h += std::string("\xc3\x50\x1f\x92", 4);  // the ports
  return h + ssl;
}
// The LOCAL header of a proxy's own health check.
const std::string local_header = std::string("\r\n\r\n\0\r\nQUIT\n", 12) + std::string("\x20\x00\x00\x00", 4);

std::string request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::string& more_headers = "", const std::string& host = "127.0.0.1") {
  std::string r = method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n" + more_headers;
  if (method == "POST")
    r += "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return r + "\r\n" + body;
}

// What the server answers one request on a connection of its own from
// `peer`, beginning with `prefix` (a PROXY header, or nothing).
std::string exchange(int port, const std::string& peer, const std::string& prefix, const std::string& req) {
  RawConnection c(port, peer);
  c.send(prefix + req);
  return c.receive(10s);
}
std::string body_of(const std::string& answer) {
  const std::size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? "" : answer.substr(at + 4);
}

struct Proxied : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-proxy");
  ServerProcess server;
  void SetUp() override {
    server.start(dir, {"--trusted-proxy", proxy_address, "--trusted-proxy", "::1"});
    ASSERT_GT(server.port, 0) << server.printed;
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string via_proxy(const std::string& client, const std::string& req) {
    return exchange(server.port, proxy_address, proxy_header(client), req);
  }
  // The teacher's session's cookie and its page's token.
  std::pair<std::string, std::string> teacher_session() {
    const std::string cookie = teacher_cookie(server);
    Client c = server.client();
    c.set_default_headers({{"Cookie", cookie}});
    const auto info = c.Get("/teacher/info");
    if (!info || info->status != 200) return {cookie, ""};
    return {cookie, nlohmann::json::parse(info->body).value("token", "")};
  }
  int result_via_proxy(const std::string& client, int k) {
    return status_of(via_proxy(client, request("POST", "/api/results", student(k).body(server.run))));
  }
};

TEST_F(Proxied, HealthIsOkForGetAndHeadAndNeedsNoSession) {
  struct Case {
    const char* what;
    std::string peer, prefix, req;
    int status;
    std::string body;
  } cases[] = {
      {"GET from the teacher's PC", "127.0.0.1", "", request("GET", "/healthz"), 200, "ok\n"},
      {"GET from a student's PC", "127.0.0.2", "", request("GET", "/healthz"), 200, "ok\n"},
      {"HEAD", "127.0.0.2", "", request("HEAD", "/healthz"), 200, ""},
      {"the proxy's LOCAL check", proxy_address, local_header, request("GET", "/healthz"), 200, "ok\n"},
      {"relayed for a student", proxy_address, proxy_header("10.0.0.7"), request("GET", "/healthz"), 200, "ok\n"},
      {"with a query", "127.0.0.2", "", request("GET", "/healthz?x=1"), 200, "ok\n"},
      {"POST", "127.0.0.2", "", request("POST", "/healthz", "{}"), 405, "use GET\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = exchange(server.port, c.peer, c.prefix, c.req);
    EXPECT_EQ(status_of(answer), c.status) << answer;
    EXPECT_EQ(body_of(answer), c.body);
  }
}

TEST_F(Proxied, EachRelayedClientHasItsOwnConnections) {
  // Client A's 32 connections through the proxy, open at once, each kept
  // open after its answer: all 32 are A's own, and all are counted.
  const std::string kept = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  std::vector<std::unique_ptr<RawConnection>> a;
  for (int i = 0; i < 32; ++i) {
    a.push_back(std::make_unique<RawConnection>(server.port, proxy_address));
    ASSERT_TRUE(a.back()->send(proxy_header("10.0.0.7") + kept));
    ASSERT_EQ(status_of(a.back()->receive_answer()), 200) << i;
  }
  // A's 33rd is turned away, B's first through the same proxy is not.
  const std::string a33 = via_proxy("10.0.0.7", request("GET", "/healthz"));
  EXPECT_EQ(status_of(a33), 503) << a33;
  EXPECT_NE(a33.find("too many connections"), std::string::npos) << a33;
  EXPECT_EQ(status_of(via_proxy("10.0.0.8", request("GET", "/healthz"))), 200);
  // Nor is a student's PC reaching the server directly.
  EXPECT_EQ(status_of(exchange(server.port, "127.0.0.2", "", request("GET", "/healthz"))), 200);
}

TEST_F(Proxied, EachRelayedClientHasItsOwnRateOfResults) {
  // 20 at once from each client, then a wait: the budget is the client's,
  // not the proxy's, and a relayed 127.0.0.1 is a student's PC like any other.
  for (const std::string client : {"10.0.0.7", "10.0.0.8", "127.0.0.1"}) {
    SCOPED_TRACE(client);
    const int base = client == "10.0.0.7" ? 0 : client == "10.0.0.8" ? 100 : 200;
    for (int k = 0; k < 20; ++k) ASSERT_EQ(result_via_proxy(client, base + k), 200) << k;
    const std::string over = via_proxy(client, request("POST", "/api/results", student(base + 20).body(server.run)));
    EXPECT_EQ(status_of(over), 429) << over;
    EXPECT_NE(over.find("Retry-After"), std::string::npos);
  }
  EXPECT_EQ(reliability::lines_of(read_file(dir / "zachet")).size(), 60u);
}

TEST_F(Proxied, APeerThatIsNotTrustedGetsNoTrust) {
  // Its PROXY header is a bad request, and the connection is closed.
  RawConnection c(server.port, "127.0.0.3");
  c.send(proxy_header("10.0.0.7") + request("GET", "/healthz"));
  const std::string answer = c.receive(5s);
  EXPECT_EQ(status_of(answer), 400) << answer;
  EXPECT_TRUE(c.closed());
  // Its X-Forwarded-For is not read: every result counts as its own.
  for (int k = 0; k < 21; ++k) {
    const std::string forwarded = "X-Forwarded-For: 10.1.0." + std::to_string(k) + "\r\n";
    const int status =
        status_of(exchange(server.port, "127.0.0.3", "", request("POST", "/api/results", student(k).body(server.run), forwarded)));
    EXPECT_EQ(status, k < 20 ? 200 : 429) << k;
  }
}

TEST_F(Proxied, ATrustedProxysConnectionMustBeginWithAGoodHeader) {
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"plain HTTP", request("GET", "/healthz")},
      {"the text form (version 1)", "PROXY TCP4 10.0.0.7 127.0.0.1 50000 8066\r\n" + request("GET", "/healthz")},
      {"UDP", [] {
         std::string h = proxy_header("10.0.0.7");
         h[13] = '\x12';
         return h + request("GET", "/healthz");
       }()},
      {"two headers", proxy_header("10.0.0.7") + proxy_header("10.0.0.8") + request("GET", "/healthz")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection raw(server.port, proxy_address);
    raw.send(c.bytes);
    const std::string answer = raw.receive(5s);
    EXPECT_EQ(status_of(answer), 400) << answer;
    EXPECT_TRUE(raw.closed());
  }
  // A header that never comes whole is closed by the request's deadline.
  RawConnection slow(server.port, proxy_address);
  slow.send(proxy_header("10.0.0.7").substr(0, 20));
  const auto sent = std::chrono::steady_clock::now();
  slow.receive(8s);
  EXPECT_TRUE(slow.closed());
  EXPECT_LT(std::chrono::steady_clock::now() - sent, 7s);
}

// The server's lesson ended on the teacher's page: /healthz takes it out of
// the balancer's choice until it stops.
TEST_F(Proxied, HealthIsUnavailableOnceTheLessonHasEnded) {
  const auto [cookie, token] = teacher_session();
  ASSERT_FALSE(token.empty());
  Client c = server.client();
  c.set_default_headers({{"Cookie", cookie},
                         {"X-Modeltest-Token", token},
                         {"Origin", "http://127.0.0.1:" + std::to_string(server.port)}});
  ASSERT_EQ(c.Post("/teacher/end", "{}", "application/json")->status, 200);
  const std::string answer = exchange(server.port, proxy_address, local_header, request("GET", "/healthz"));
  EXPECT_EQ(status_of(answer), 503) << answer;
  EXPECT_EQ(body_of(answer), "the lesson has ended\n");
}

// Through the balancer the page is asked for by the balancer's name, which
// the server cannot know: the teacher ends the lesson there; the same name
// sent to the server itself is another site's.
TEST_F(Proxied, TheTeacherEndsTheLessonByTheBalancersName) {
  const auto [cookie, token] = teacher_session();
  ASSERT_FALSE(token.empty());
  const std::string headers = "Cookie: " + cookie + "\r\nX-Modeltest-Token: " + token + "\r\nOrigin: http://school\r\n";
  const std::string end = request("POST", "/teacher/end", "{}", headers, "school");
  const std::string direct = exchange(server.port, "127.0.0.1", "", end);
  EXPECT_EQ(status_of(direct), 421) << direct;
  EXPECT_EQ(status_of(exchange(server.port, "127.0.0.1", "", request("POST", "/api/hello",
                                                                      "{\"page\":\"00000000-0000-4000-8000-0000000000dd\"}",
                                                                      "", "school"))),
            421);
  const std::string relayed = via_proxy("10.0.0.7", end);
  EXPECT_EQ(status_of(relayed), 200) << relayed;
  EXPECT_TRUE(fs::exists(dir / "zachet.csv"));
}

// The teacher's cookie is Secure when the trusted proxy says its client came
// over TLS, and only then: no header of the request itself makes the server
// believe it, and a PROXY header from anyone else is refused.
TEST_F(Proxied, TheTeachersCookieIsSecureOnlyWhenTheTrustedProxySaysTls) {
  const std::string login = "{\"code\":\"" + teacher_code + "\"}";
  const std::string claims = "X-Forwarded-Proto: https\r\nForwarded: proto=https\r\nX-Forwarded-Ssl: on\r\n";
  struct Case {
    const char* what;
    std::string peer, prefix, headers;
    bool secure;
  } cases[] = {
      {"relayed over TLS", proxy_address, proxy_header("10.0.0.7", true), "", true},
      {"relayed over plain HTTP", proxy_address, proxy_header("10.0.0.7"), "", false},
      {"relayed over plain HTTP, its request claiming TLS", proxy_address, proxy_header("10.0.0.7"), claims, false},
      {"a PC directly, claiming TLS", "127.0.0.3", "", claims, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string answer = exchange(server.port, c.peer, c.prefix, request("POST", "/teacher/login", login, c.headers));
    ASSERT_EQ(status_of(answer), 200) << answer;
    const std::size_t cookie = answer.find("\r\nSet-Cookie: ");
    ASSERT_NE(cookie, std::string::npos) << answer;
    const std::string line = answer.substr(cookie + 2, answer.find("\r\n", cookie + 2) - cookie - 2);
    EXPECT_EQ(line.find("; Secure") != std::string::npos, c.secure) << line;
  }
  const std::string untrusted =
      exchange(server.port, "127.0.0.3", proxy_header("10.0.0.7", true), request("POST", "/teacher/login", login));
  EXPECT_EQ(status_of(untrusted), 400) << untrusted;
  EXPECT_EQ(untrusted.find("Set-Cookie"), std::string::npos) << untrusted;
}

// Over TLS the teacher's page is https://NAME: its changes are taken from
// that origin only, and over plain HTTP only from http://NAME.
TEST_F(Proxied, TheTeachersChangesComeFromTheOriginOfItsScheme) {
  const auto [cookie, token] = teacher_session();
  ASSERT_FALSE(token.empty());
  const auto end_from = [&, cookie = cookie, token = token](const std::string& origin, bool tls) {
    const std::string headers = "Cookie: " + cookie + "\r\nX-Modeltest-Token: " + token + "\r\nOrigin: " + origin + "\r\n";
    return exchange(server.port, proxy_address, proxy_header("10.0.0.7", tls),
                    request("POST", "/teacher/end", "{}", headers, "school"));
  };
  EXPECT_EQ(status_of(end_from("http://school", true)), 403);
  EXPECT_EQ(status_of(end_from("https://school", false)), 403);
  EXPECT_FALSE(fs::exists(dir / "zachet.csv"));
  const std::string answer = end_from("https://school", true);
  EXPECT_EQ(status_of(answer), 200) << answer;
  EXPECT_TRUE(fs::exists(dir / "zachet.csv"));
}

// A forwarded 127.0.0.1 is a student's PC: the one-time link opens nothing
// through the proxy.
TEST(ClassroomProxy, TheOneTimeLinkIsRefusedThroughTheProxy) {
  const fs::path dir = reliability::fresh_directory("classroom-proxy-link");
  const fs::path opener = dir / "opener.sh";
  fs::create_directories(dir);
  // The opener writes the link into a pipe this test waits on.
  const fs::path opened = dir / "opened";
  ASSERT_EQ(::mkfifo(opened.c_str(), 0600), 0);
  const int pipe = ::open(opened.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(pipe, 0);
  write_file(opener, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + opened.string() + "\"\n");
  fs::permissions(opener, fs::perms::owner_all);
  {
    ServerProcess server;
    server.env = {"MODELTEST_OPEN_WITH=" + opener.string()};
    server.start(dir, {"--open", "--trusted-proxy", proxy_address});
    ASSERT_GT(server.port, 0) << server.printed;
    std::string link;
    char buf[512];
    for (pollfd p{pipe, POLLIN, 0}; link.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0;) {
      const ssize_t n = ::read(pipe, buf, sizeof buf);
      if (n < 0 && errno == EAGAIN) continue;
      if (n <= 0) break;
      link.append(buf, static_cast<std::size_t>(n));
    }
    ::close(pipe);
    const std::vector<std::string> lines = reliability::lines_of(link);
    ASSERT_EQ(lines.size(), 1u) << link;
    const std::string target = lines[0].substr(lines[0].find("/teacher/once/"));
    const std::string answer = exchange(server.port, proxy_address, proxy_header("127.0.0.1"), request("GET", target));
    EXPECT_EQ(status_of(answer), 403) << answer;
    EXPECT_EQ(answer.find("Set-Cookie"), std::string::npos) << answer;
  }
  fs::remove_all(dir);
}

// A proxy on the teacher's PC itself (127.0.0.1, trusted): what it relays
// is a student's PC all the same, limited as any, and its own health check
// is not the teacher either.
TEST(ClassroomProxy, AProxyOnThisPcDoesNotMakeItsClientsTheTeachersPc) {
  const fs::path dir = reliability::fresh_directory("classroom-proxy-here");
  {
    ServerProcess server;
    server.start(dir, {"--trusted-proxy", "127.0.0.1"});
    ASSERT_GT(server.port, 0) << server.printed;
    // The start's own hello came without a header: the run through the proxy.
    const std::string hello = exchange(server.port, "127.0.0.1", local_header,
                                       request("POST", "/api/hello", "{\"page\":\"00000000-0000-4000-8000-0000000000ee\"}"));
    ASSERT_EQ(status_of(hello), 200) << hello;
    server.run = nlohmann::json::parse(body_of(hello)).value("run", "");
    for (const std::string& prefix : {proxy_header("10.0.0.5"), local_header}) {
      SCOPED_TRACE(prefix == local_header ? "the proxy's own check" : "a relayed client");
      const int base = prefix == local_header ? 100 : 0;
      for (int k = 0; k < 21; ++k) {
        const std::string answer = exchange(server.port, "127.0.0.1", prefix,
                                            request("POST", "/api/results", student(base + k).body(server.run)));
        EXPECT_EQ(status_of(answer), k < 20 ? 200 : 429) << k << ": " << answer;
      }
    }
  }
  fs::remove_all(dir);
}

// A result that could not be written (the file size limit reached): the
// server says it takes no more, without naming its folder.
TEST(ClassroomHealth, IsUnavailableOnceAWriteHasFailed) {
  const fs::path dir = reliability::fresh_directory("classroom-health-full");
  {
    ServerProcess server;
    // The limit's signal ignored, so that the write fails as a full disk's
    // would.
    server.env = {"sh", "-c", "trap '' XFSZ; ulimit -f 8; exec \"$0\" \"$@\""};
    server.start(dir);
    ASSERT_GT(server.port, 0) << server.printed;
    Client teacher = server.client();
    int failed_at = -1;
    for (int k = 0; k < 400 && failed_at < 0; ++k) {
      const std::string health = body_of(exchange(server.port, "127.0.0.1", "", request("GET", "/healthz")));
      ASSERT_EQ(health, "ok\n") << k;
      const auto r = post_result(teacher, student(k).body(server.run));
      ASSERT_TRUE(r) << r.error;
      if (r->status == 503) failed_at = k;
      else ASSERT_EQ(r->status, 200) << r->body;
    }
    ASSERT_GE(failed_at, 1) << "no write failed";
    const std::string answer = exchange(server.port, "127.0.0.2", "", request("GET", "/healthz"));
    EXPECT_EQ(status_of(answer), 503) << answer;
    EXPECT_EQ(body_of(answer), "a result could not be written\n");
    EXPECT_EQ(answer.find(dir.string()), std::string::npos);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace classroom_test
