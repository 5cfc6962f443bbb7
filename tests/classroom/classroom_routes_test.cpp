// The server's one function from a request to its answer, called without a
// socket: its paths, the names it answers for, the refusals at its edge,
// its errors kept to one request, and a store that is out of reach.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "classroom/stores/class_log.hpp"
#include "classroom/edge/server.hpp"
#include "reliability/child_process.hpp"

namespace classroom {
namespace {

namespace fs = std::filesystem;

// A folder's class whose store can be taken out of reach (as a database
// that restarts) or made to fail (as a damaged one).
class SwitchedStore : public ClassStore {
 public:
  explicit SwitchedStore(const fs::path& dir) : log_(dir, false) {}
  // While this is set, check() throws in add(), entries(), count(), log_bytes() and ended(), and
  // answers() returns false. The other methods go straight to log_ and work as before.
  std::atomic<bool> away{false};
  // Looked at in log_bytes() alone, so a broken store still takes results and lists its entries.
  // The test of a failing store relies on that to see one path fail and the others go on.
  std::atomic<bool> broken{false};
  // Mutable because answers() is const and still has to count.
  mutable std::atomic<int> asked{0};  // answers() calls

  // The comma runs check() first and returns what the log returns. When check() throws, the log is
  // never touched, so a result refused while the store is away leaves nothing behind in it.
  bool add(const SentResult& r, const std::string& time) override { return check(), log_.add(r, time); }
  std::vector<Entry> entries() const override { return check(), log_.entries(); }
  std::size_t count() const override { return check(), log_.count(); }
  // Away is checked before broken: with both set the caller gets StoreUnavailable, not LogFailure.
  // The tests look for this LogFailure's text in the answers' bodies.
  std::string log_bytes() const override {
    check();
    if (broken) throw LogFailure("zachet: Is a directory");
    return log_.log_bytes();
  }
  // No check() here: result_body() reads the run through this method to build its requests while
  // the store is away.
  const std::string& run_identity() const override { return log_.run_identity(); }
  void end() override { log_.end(); }
  bool ended() const override { return check(), log_.ended(); }
  std::vector<fs::path> keep_tables(const std::string& csv, const std::string& xlsx) override {
    return log_.keep_tables(csv, xlsx);
  }
  std::string place() const override { return log_.place(); }
  // Reports the state instead of throwing, and counts the call before it looks at the flag, so a
  // call made while the store is away is counted too.
  bool answers() const override {
    ++asked;
    return !away;
  }
  std::vector<KeptRun> earlier_runs() const override { return log_.earlier_runs(); }
  std::optional<EarlierRun> earlier_run(std::string_view name) const override { return log_.earlier_run(name); }

 private:
  void check() const {
    if (away) throw StoreUnavailable("database: out of reach");
  }
  ClassLog log_;
};

// Holds a single class, the server's own. find() knows no other and open() refuses, so a path such
// as /k/ABCDE/ has no class to lead to.
class OneClass : public Classes {
 public:
  // Members are initialised in the order they are declared, store_ before own_. The plain pointer
  // is therefore taken while the parameter still owns the store; with the two declarations
  // swapped, it would be read after the move.
  explicit OneClass(std::unique_ptr<SwitchedStore> store) : store_(store.get()), own_("", "", std::move(store)) {}
  Lesson& own_class() override { return own_; }
  Lesson* find(std::string_view) override { return nullptr; }
  std::vector<Lesson*> list() override { return {}; }
  Opened open(std::string_view) override { throw ClassRefused("no classes here"); }
  bool code_opens(std::string_view, std::string_view) override { return false; }
  SwitchedStore& store() { return *store_; }

 private:
  // Not an owner: the store was handed over to own_, and this pointer only lets a test reach the
  // switches.
  SwitchedStore* store_;
  Lesson own_;
};

constexpr const char* code = "ABCD-EFGH";
const std::string page_id = "00000000-0000-4000-8000-0000000000aa";

// Each test gets a new folder, store and server, so budgets and flags don't carry over from one
// test to the next. Requests go to answer() directly; bind() is called for the port that host()
// puts into the Host header.
struct Routes : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-routes");
  std::shared_ptr<OneClass> classes;
  std::unique_ptr<ClassroomServer> server;
  int port = 0;
  void SetUp() override {
    fs::create_directories(dir / "site");
    reliability::write_file(dir / "site" / "index.html", "<!DOCTYPE html><title>test</title>");
    reliability::write_file(dir / "site" / "modeltest.wasm", std::string(1000, 'w'));
    // Shared with the server through the options, so a flag a test sets on this store is seen by
    // the next request.
    classes = std::make_shared<OneClass>(std::make_unique<SwitchedStore>(dir));
    ServerOptions options;
    options.listen = "127.0.0.1";
    // Port 0 lets the system choose a free one, which bind() returns.
    options.port = 0;
    options.site = dir / "site";
    options.dir = dir;
    options.teacher_code = code;
    options.classes = classes;
    server = std::make_unique<ClassroomServer>(options);
    port = server->bind();
  }
  void TearDown() override {
    // The server goes first, before the folder it serves from is removed.
    server.reset();
    fs::remove_all(dir);
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(port); }
  // Fills in what a plain request from the teacher's PC would carry. A test overrides the client
  // to be another PC, or passes a Host of its own to ask by another name.
  Answer ask(const std::string& method, const std::string& target, const std::string& body = "",
             HeaderLines headers = {}, const std::string& client = "127.0.0.1") {
    Request r;
    r.method = method;
    r.target = target;
    r.body = body;
    r.headers = std::move(headers);
    // A Host from the test, in whatever case it is spelled, replaces the default one; otherwise
    // the request would carry two.
    bool has_host = false;
    for (const auto& h : r.headers) has_host = has_host || same_header_name(h.first, "Host");
    if (!has_host) r.headers.emplace_back("Host", host());
    if (!body.empty()) r.headers.emplace_back("Content-Type", "application/json");
    r.client = client;
    r.own_pc = client == "127.0.0.1";
    return server->answer(r);
  }
  // The same k gives the same id and name. The number is padded to 12 digits, so 1000 ends the id
  // as 000000001000; an int has at most 11 characters, so the count of zeros can't fall below
  // zero.
  std::string result_body(int k) {
    const std::string n = std::to_string(k);
    std::string s = "{\"id\":\"00000000-0000-4000-8000-" + std::string(12 - n.size(), '0') + n + "\",\"run\":\"" +
                    classes->own_class().store().run_identity() + "\",\"name\":\"Ivanov" + n + "\",\"rows\":[";
    // Sixteen ones, with a comma before each but the first.
    for (int q = 0; q < 16; ++q) s += q ? ",1" : "1";
    return s + "],\"focusLost\":0}";
  }
  // Logs in from the teacher's PC and keeps the name=value part of Set-Cookie, up to the first
  // semicolon, which is the form a Cookie header sends back.
  std::string cookie() {
    const Answer a = ask("POST", "/teacher/login", std::string("{\"code\":\"") + code + "\"}");
    EXPECT_EQ(a.status, 200) << a.body.str();
    const std::string set(a.header("Set-Cookie"));
    return set.substr(0, set.find(';'));
  }
};

TEST_F(Routes, EachPathIsAnsweredByItsRuleAndEveryOtherIsNotFound) {
  const std::string hello = "{\"page\":\"" + page_id + "\"}";
  struct Case {
    const char* what;
    const char* method;
    std::string target;
    std::string body;
    HeaderLines headers;
    int status;
  } cases[] = {
      {"the students' page", "GET", "/", "", {}, 200},
      {"its HEAD", "HEAD", "/", "", {}, 200},
      {"a file of the site", "GET", "/modeltest.wasm", "", {}, 200},
      {"a file the site has not", "GET", "/nothing.js", "", {}, 404},
      {"a POST to a file", "POST", "/index.html", "{}", {}, 405},
      {"the health", "GET", "/healthz", "", {}, 200},
      {"the health POSTed", "POST", "/healthz", "{}", {}, 405},
      {"a hello", "POST", "/api/hello", hello, {}, 200},
      {"a hello by GET", "GET", "/api/hello", "", {}, 405},
      {"a hello with a byte order mark", "POST", "/api/hello", "\xEF\xBB\xBF" + hello, {}, 400},
      {"a hello that is not JSON", "POST", "/api/hello", "{\"page\":", {}, 400},
      {"a hello of another site's name", "POST", "/api/hello", hello, {{"Host", "evil.example:8066"}}, 421},
      {"a result of another site's name", "POST", "/api/results", result_body(1), {{"Host", "evil.example"}}, 421},
      {"an API path that is none", "POST", "/api/other", "{}", {}, 404},
      {"the teacher's page", "GET", "/teacher", "", {}, 200},
      {"the teacher's page for another site's name", "GET", "/teacher", "", {{"Host", "rebound.example"}}, 421},
      {"the teacher's page by localhost", "GET", "/teacher", "", {{"Host", "localhost:1"}}, 200},
      {"the teacher's page by [::1]", "GET", "/teacher", "", {{"Host", "[::1]:8066"}}, 200},
      {"the students' page for another site's name", "GET", "/", "", {{"Host", "rebound.example"}}, 200},
      {"the roster without a session", "GET", "/teacher/class", "", {}, 401},
      {"zachet without a session", "GET", "/teacher/zachet", "", {}, 401},
      {"a teacher's path that is none", "GET", "/teacher/other", "", {}, 404},
      {"a class that is none", "GET", "/k/ABCDE/", "", {}, 404},
      {"not a class code", "GET", "/k/abc", "", {}, 404},
      {"the guide", "GET", "/help", "", {}, 301},
  };
  // The rows share one server and run in order. A wrong status doesn't stop the loop, so one run
  // shows every row that differs.
  for (const Case& k : cases) {
    const Answer a = ask(k.method, k.target, k.body, k.headers);
    EXPECT_EQ(a.status, k.status) << k.what << ": " << a.body.str();
  }
}

// Every HTML page says that no other site may frame it.
TEST_F(Routes, EveryPageCarriesItsContentSecurityPolicy) {
  // The guide's page is /help/ with its slash; /help without it answers 301 in the table above.
  for (const char* target : {"/", "/index.html", "/teacher", "/help/"}) {
    const Answer a = ask("GET", target);
    ASSERT_EQ(a.status, 200) << target;
    ASSERT_TRUE(a.type.starts_with("text/html")) << target;
    EXPECT_NE(a.header("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos) << target;
  }
  // Under a policy that restricts scripts, a browser compiles WebAssembly only if this source is
  // allowed, and the students' page comes with a wasm file.
  EXPECT_NE(ask("GET", "/").header("Content-Security-Policy").find("'wasm-unsafe-eval'"), std::string::npos);
}

// A file is one copy, whatever number of answers send it.
TEST_F(Routes, AFilesAnswersShareOneCopyOfItsBytes) {
  const Answer a = ask("GET", "/modeltest.wasm");
  const Answer b = ask("GET", "/modeltest.wasm");
  // The size SetUp wrote, which shows that the bodies compared next are not empty.
  EXPECT_EQ(a.body.size(), 1000u);
  EXPECT_TRUE(a.body.shares(b.body));
  EXPECT_TRUE(ask("GET", "/").body.shares(ask("GET", "/index.html").body));
}

// An error of the store in one request is that request's 500; /healthz
// names it; every other request is answered as before.
TEST_F(Routes, AFailingStoreIsA500ForThatRequestAndHealthSaysSo) {
  const std::string c = cookie();
  classes->store().broken = true;
  // Only log_bytes() throws for a broken store, so the 500 shows that this path reads the log's
  // bytes.
  const Answer failed = ask("GET", "/teacher/zachet", "", {{"Cookie", c}});
  EXPECT_EQ(failed.status, 500);
  EXPECT_NE(failed.body.str().find("zachet: Is a directory"), std::string::npos) << failed.body.str();
  // answers() still returns true while the store is broken, so this 503 can't come from it.
  const Answer health = ask("GET", "/healthz");
  EXPECT_EQ(health.status, 503);
  EXPECT_NE(health.body.str().find("zachet: Is a directory"), std::string::npos) << health.body.str();
  // The flag is still set for these three requests.
  EXPECT_EQ(ask("GET", "/").status, 200);
  EXPECT_EQ(ask("GET", "/teacher/class", "", {{"Cookie", c}}).status, 200);
  EXPECT_EQ(ask("POST", "/api/results", result_body(1), {}, "10.0.0.1").status, 200);
}

// The store out of reach: 503, which the page takes as "send again", never
// 500; /healthz asks the store; and the results refused so do not use up
// the PC's budget.
TEST_F(Routes, AStoreOutOfReachIs503AndTakesNoneOfThePcsResultBudget) {
  SwitchedStore& store = classes->store();
  // Copied before the request, since the counter may not be at zero; only the growth matters.
  const int asked_before = store.asked;
  EXPECT_EQ(ask("GET", "/healthz").status, 200);
  EXPECT_GT(store.asked, asked_before) << "/healthz never asked the store";
  store.away = true;
  // Thirty is more than the burst of 20: if refusals were charged, the budget would be gone before
  // the store came back.
  for (int k = 0; k < 30; ++k) {
    const Answer a = ask("POST", "/api/results", result_body(k), {}, "10.0.0.1");
    EXPECT_EQ(a.status, 503) << k << ": " << a.body.str();
  }
  // The cookie is fetched with the store away, so the login itself has to answer 200 without it.
  EXPECT_EQ(ask("GET", "/teacher/class", "", {{"Cookie", cookie()}}).status, 503);
  store.away = false;
  // The whole burst is there still, and not one more.
  for (int k = 0; k < 21; ++k) {
    const Answer a = ask("POST", "/api/results", result_body(k), {}, "10.0.0.1");
    // Results 0 to 19 are taken and number 20 is refused. The loop has to finish before the PC's
    // wait for another result is over, or the last one would be taken too.
    EXPECT_EQ(a.status, k < 20 ? 200 : 429) << k << ": " << a.body.str();
  }
}

// An IPv4 PC that came to an IPv6 socket and an IPv6 PC's whole /64 are
// each one PC for the limits; another /64 is another PC.
TEST_F(Routes, AnIpv6NetworkOf64AndAMappedIpv4AddressCountAsOnePc) {
  struct Case {
    const char* what;
    std::vector<std::string> clients;  // taking turns
    int accepted;
  } cases[] = {
      {"one /64", {"2001:db8:1:2::1", "2001:db8:1:2::2", "2001:db8:1:2:ffff:ffff:ffff:ffff"}, 20},
      {"an IPv4 address and its mapped form", {"10.0.0.9", "::ffff:10.0.0.9"}, 20},
      {"two /64s", {"2001:db8:1:3::1", "2001:db8:1:4::1"}, 40},
  };
  // Raised before each use and never reset, so the rows send ids 1001 to 1045, 1046 to 1090 and
  // 1091 to 1135, with no result sent twice.
  int k = 1000;
  for (const Case& c : cases) {
    int accepted = 0;
    for (int i = 0; i < 45; ++i) {
      // With two clients the turns give 23 and 22 requests, both above 20, so two separate PCs
      // reach 20 + 20 = 40 and a shared budget stops at 20. No network appears in two rows, so
      // each row starts with a full budget.
      const Answer a = ask("POST", "/api/results", result_body(++k), {}, c.clients[i % c.clients.size()]);
      if (a.status == 200)
        ++accepted;
      else
        EXPECT_EQ(a.status, 429) << c.what << ": " << a.body.str();
    }
    EXPECT_EQ(accepted, c.accepted) << c.what;
  }
}

// The burst is 20 results and then the PC waits: Retry-After is the whole
// seconds until the next one is taken, never fewer.
TEST_F(Routes, TheBurstIsTwentyResultsThenRetryAfterIsThreeSeconds) {
  for (int k = 0; k < 20; ++k)
    ASSERT_EQ(ask("POST", "/api/results", result_body(k), {}, "10.0.0.2").status, 200) << k;
  const Answer refused = ask("POST", "/api/results", result_body(20), {}, "10.0.0.2");
  EXPECT_EQ(refused.status, 429);
  // The text is compared exactly, so the burst must pass quickly. Part of a second is rounded up:
  // a wait of 2.4 seconds still reads 3, one of 1.9 would read 2.
  EXPECT_EQ(refused.header("Retry-After"), "3");
  // The very result just refused is taken from another address, so the limit belongs to the PC and
  // not to the result.
  EXPECT_EQ(ask("POST", "/api/results", result_body(20), {}, "10.0.0.3").status, 200) << "another PC has its own";
}

}  // namespace
}  // namespace classroom
