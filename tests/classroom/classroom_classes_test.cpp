// Several classes on one server over real HTTP: each opened from the
// server's own teacher's page, each with its address /k/CODE/, its
// results, roster and files, its teacher's code and page; a class's
// teacher reaches nothing of another class nor of the server's own, by any
// URL; the server's code reaches every class; unknown codes are not found
// and make nothing; a restart finds the classes again.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

// The folder's entries, for "nothing was made".
std::set<std::string> entries_of(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::recursive_directory_iterator(dir)) names.insert(fs::relative(e.path(), dir).string());
  return names;
}

struct Classes : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-classes");
  ServerProcess server;
  void TearDown() override { fs::remove_all(dir); }

  void start(std::vector<std::string> extra = {}) {
    server.start(dir, std::move(extra));
    ASSERT_GT(server.port, 0) << server.printed;
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(server.port); }

  // A session's cookie: `code` at the teacher's page `at` (/teacher or
  // /k/CODE/teacher), from the teacher's PC unless `from` says.
  std::string log_in(const std::string& at, const std::string& code, const std::string& from = "127.0.0.1") {
    const std::string cookie = teacher_cookie(server, code, at.substr(0, at.rfind("/teacher")), from);
    EXPECT_FALSE(cookie.empty()) << at;
    return cookie;
  }
  // The page at `at` as a browser has it: the cookie, the page's token and
  // this server as its Origin.
  Client page(const std::string& at, const std::string& cookie) {
    Client c = server.client();
    c.set_default_headers({{"Cookie", cookie}});
    const auto i = c.Get(at + "/info");
    EXPECT_TRUE(i && i->status == 200) << at;
    const std::string token = i && i->status == 200 ? nlohmann::json::parse(i->body).value("token", "") : "";
    c.set_default_headers({{"Cookie", cookie}, {"X-Modeltest-Token", token}, {"Origin", origin()}});
    return c;
  }
  Client server_page() { return page("/teacher", log_in("/teacher", teacher_code)); }

  nlohmann::json open_class(Client& desk, const std::string& name) {
    const auto r = desk.Post("/teacher/classes", nlohmann::json{{"name", name}}.dump(), "application/json");
    EXPECT_TRUE(r && r->status == 201) << (r ? r->body : r.error);
    return r && r->status == 201 ? nlohmann::json::parse(r->body) : nlohmann::json::object();
  }
  std::string run_of(const std::string& base) {
    const auto r = server.client().Post(base + "api/hello", "{\"page\":\"00000000-0000-4000-8000-00000000000" +
                                                                std::to_string(base.size() % 10) + "\"}",
                                        "application/json");
    EXPECT_TRUE(r && r->status == 200) << base;
    return r && r->status == 200 ? nlohmann::json::parse(r->body).value("run", "") : "";
  }
  void send(const std::string& base, const std::string& run, int k) {
    Client c = server.client();
    const auto r = c.Post(base + "api/results", student(k).body(run), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << base << " " << r->body;
  }
};

TEST_F(Classes, TwoClassesAtOnceStayApartAndEachTeacherReachesOnlyHisOwn) {
  start();
  Client desk = server_page();
  const nlohmann::json a = open_class(desk, " 7Б ");
  const nlohmann::json b = open_class(desk, "8А");
  const std::string code_a = a.value("code", ""), code_b = b.value("code", "");
  ASSERT_EQ(code_a.size(), 5u);
  ASSERT_EQ(code_b.size(), 5u);
  EXPECT_NE(code_a, code_b);
  EXPECT_EQ(a["name"], "7Б");
  EXPECT_EQ(a["addresses"], nlohmann::json::array({origin() + "/k/" + code_a + "/"}));
  EXPECT_EQ(a["teacher"], "/k/" + code_a + "/teacher");
  const std::string teacher_a = a.value("teacherCode", ""), teacher_b = b.value("teacherCode", "");
  ASSERT_FALSE(teacher_a.empty());
  // Shown once: never in the list, nor printed.
  const auto list = desk.Get("/teacher/classes");
  ASSERT_TRUE(list && list->status == 200);
  EXPECT_EQ(list->body.find(teacher_a), std::string::npos);
  EXPECT_EQ(nlohmann::json::parse(list->body)["classes"].size(), 2u);

  const std::string at_a = "/k/" + code_a + "/", at_b = "/k/" + code_b + "/";
  const std::string run_a = run_of(at_a), run_b = run_of(at_b), run_own = run_of("/");
  EXPECT_EQ(run_own, server.run);
  EXPECT_EQ((std::set<std::string>{run_a, run_b, run_own}).size(), 3u);
  send(at_a, run_a, 1);
  send(at_a, run_a, 2);
  send(at_b, run_b, 3);
  send("/", run_own, 4);
  // A result of class A's lesson sent to class B is another lesson's.
  EXPECT_EQ(server.client().Post(at_b + "api/results", student(5).body(run_a), "application/json")->status, 409);

  const std::string cookie_a = log_in(at_a + "teacher", teacher_a);
  const std::string cookie_b = log_in(at_b + "teacher", teacher_b);
  const std::string cookie_all = log_in("/teacher", teacher_code);
  const auto get = [&](const std::string& cookie, const std::string& target) {
    Client c = server.client();
    c.set_default_headers({{"Cookie", cookie}});
    return c.Get(target);
  };
  // Each class's files hold its own results only, for its teacher and the
  // server's code alike.
  for (const auto& [cookie, at, ks] : {std::tuple{cookie_a, at_a, std::vector<int>{1, 2}},
                                       std::tuple{cookie_all, at_a, std::vector<int>{1, 2}},
                                       std::tuple{cookie_b, at_b, std::vector<int>{3}},
                                       std::tuple{cookie_all, at_b, std::vector<int>{3}},
                                       std::tuple{cookie_all, std::string("/"), std::vector<int>{4}}}) {
    SCOPED_TRACE(at);
    std::string records;
    for (int k : ks) records += student(k).record();
    const auto zachet = get(cookie, at + "teacher/zachet");
    ASSERT_TRUE(zachet && zachet->status == 200);
    EXPECT_EQ(zachet->body, records);
    const auto roster = get(cookie, at + "teacher/class");
    ASSERT_TRUE(roster && roster->status == 200);
    const nlohmann::json students = nlohmann::json::parse(roster->body)["students"];
    ASSERT_EQ(students.size(), ks.size());
    for (std::size_t i = 0; i < ks.size(); ++i)  // newest first
      EXPECT_EQ(students[i]["name"], student(ks[ks.size() - 1 - i]).name);
    const auto csv = get(cookie, at + "teacher/class.csv");
    ASSERT_TRUE(csv && csv->status == 200);
    for (int k = 1; k <= 4; ++k)
      EXPECT_EQ(csv->body.find(student(k).name) != std::string::npos,
                std::find(ks.begin(), ks.end(), k) != ks.end())
          << k;
    EXPECT_EQ(get(cookie, at + "teacher/class.xlsx")->status, 200);
  }
  EXPECT_EQ(read_file(dir / code_a / "zachet"), student(1).record() + student(2).record());
  EXPECT_EQ(read_file(dir / "zachet"), student(4).record());
  const nlohmann::json info_a = nlohmann::json::parse(get(cookie_a, at_a + "teacher/info")->body);
  EXPECT_EQ(info_a["name"], "7Б");
  EXPECT_EQ(info_a["code"], "");  // kept only as a hash
  EXPECT_EQ(info_a["addresses"], a["addresses"]);

  // Class A's session on every teacher's URL of class B and of the
  // server's own class: refused, and nothing changed.
  Client page_a = page(at_a + "teacher", cookie_a);
  for (const std::string& at : {at_b, std::string("/")}) {
    for (const char* what : {"teacher/class", "teacher/progress", "teacher/zachet", "teacher/class.csv",
                             "teacher/class.xlsx", "teacher/info", "teacher/qr.svg", "teacher/runs",
                             "teacher/runs/zachet-20270101-100000/zachet", "teacher/classes"}) {
      const auto r = page_a.Get(at + what);
      ASSERT_TRUE(r);
      // A class has no list of classes: not found there.
      const bool none = at != "/" && std::string(what) == "teacher/classes";
      EXPECT_TRUE(none ? r->status == 404 : r->status == 401 || r->status == 403) << at << what << " " << r->status;
    }
    for (const char* what : {"teacher/end", "teacher/classes"}) {
      const auto r = page_a.Post(at + what, at == "/" ? "{\"name\":\"9В\"}" : "{}", "application/json");
      ASSERT_TRUE(r);
      EXPECT_TRUE(r->status == 401 || r->status == 403 || r->status == 404) << at << what << " " << r->status;
    }
  }
  EXPECT_EQ(nlohmann::json::parse(desk.Get("/teacher/classes")->body)["classes"].size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(get(cookie_b, at_b + "teacher/info")->body)["ended"], false);
  EXPECT_EQ(nlohmann::json::parse(get(cookie_all, "/teacher/info")->body)["ended"], false);
  // A class's code opens neither another class nor the server (each try
  // from a PC of its own: a wrong one makes the PC wait).
  EXPECT_EQ(server.client("127.0.0.5").Post(at_b + "teacher/login", "{\"code\":\"" + teacher_a + "\"}",
                                            "application/json")->status,
            403);
  EXPECT_EQ(server.client("127.0.0.6").Post("/teacher/login", "{\"code\":\"" + teacher_a + "\"}",
                                            "application/json")->status,
            403);
  // The server's code opens a class's page at its own address too.
  const std::string all_at_a = log_in(at_a + "teacher", teacher_code, "127.0.0.7");
  EXPECT_EQ(get(all_at_a, at_b + "teacher/zachet")->status, 200);

  // Ending class A ends it alone; the server goes on.
  const auto end = page_a.Post(at_a + "teacher/end", "{}", "application/json");
  ASSERT_TRUE(end && end->status == 200) << (end ? end->body : end.error);
  EXPECT_EQ(fs::path(nlohmann::json::parse(end->body).value("folder", "")), fs::canonical(dir / code_a));
  EXPECT_TRUE(fs::exists(dir / code_a / "zachet.csv"));
  EXPECT_FALSE(fs::exists(dir / "zachet.csv"));
  EXPECT_EQ(server.client().Post(at_a + "api/results", student(6).body(run_a), "application/json")->status, 409);
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));  // past the server's own stop after its end
  send(at_b, run_b, 7);
  send("/", run_own, 8);
  EXPECT_EQ(server.client().Get("/healthz")->status, 200);
}

TEST_F(Classes, UnknownCodesAreNotFoundAndMakeNothing) {
  start();
  Client desk = server_page();
  const std::string code = open_class(desk, "7Б").value("code", "");
  const std::set<std::string> before = entries_of(dir);
  std::string unknown = "ZZZZZ";
  if (unknown == code) unknown = "YYYYY";
  for (const std::string& target : std::vector<std::string>{"/k/" + unknown + "/", "/k/" + unknown + "/api/hello", "/k/" + unknown + "/teacher", "/k/" + unknown,
        "/k/" + code + "x/", "/k/" + code.substr(0, 4) + "/", "/k/", "/k", "/k/../zachet", "/k/%2e%2e/",
        "/k/" + code + "/help/", "/k/" + code + "/healthz", "/k/" + code + "/k/" + code + "/",
        "/k/" + code + "/teacher/classes", "/k/" + code + "/zachet"}) {
    for (const bool post : {false, true}) {
      Client c = server.client("127.0.0.3");
      const auto r = post ? c.Post(target, "{\"page\":\"00000000-0000-4000-8000-000000000001\"}", "application/json")
                          : c.Get(target);
      ASSERT_TRUE(r) << target;
      // The class's own teacher's page needs a session; everything else
      // is not there.
      EXPECT_TRUE(r->status == 404 || r->status == 405 || r->status == 401) << target << " " << r->status;
      EXPECT_NE(r->status, 200) << target;
    }
  }
  const std::string lower = code == "ZZZZZ" ? "yyyyy" : "zzzzz";
  EXPECT_EQ(server.client().Get("/k/" + lower + "/")->status, 404);
  const auto moved = server.client().Get("/k/" + code);
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->status, 301);
  EXPECT_EQ(moved->get_header_value("Location"), "/k/" + code + "/");
  // The class's own address serves the same site.
  const auto index = server.client().Get("/k/" + code + "/");
  ASSERT_TRUE(index && index->status == 200);
  EXPECT_EQ(index->body, server.client().Get("/")->body);
  EXPECT_EQ(entries_of(dir), before);
}

TEST_F(Classes, ANewClassNeedsTheServersSessionThePagesGuardAndAName) {
  start();
  const std::set<std::string> before = entries_of(dir);
  const std::string cookie = log_in("/teacher", teacher_code);
  Client good = page("/teacher", cookie);
  const auto token = [&] {
    const auto i = good.Get("/teacher/info");
    return nlohmann::json::parse(i->body).value("token", "");
  }();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string type;
    int status;
  };
  const std::string o = origin();
  for (const Case& c : std::vector<Case>{
           {"no session", {{"X-Modeltest-Token", token}, {"Origin", o}}, "application/json", 401},
           {"no page token", {{"Cookie", cookie}, {"Origin", o}}, "application/json", 403},
           {"another site", {{"Cookie", cookie}, {"X-Modeltest-Token", token}, {"Origin", "http://evil.example"}},
            "application/json", 403},
           {"no origin", {{"Cookie", cookie}, {"X-Modeltest-Token", token}}, "application/json", 403},
           {"a form", {{"Cookie", cookie}, {"X-Modeltest-Token", token}, {"Origin", o}},
            "application/x-www-form-urlencoded", 415},
       }) {
    Client cl = server.client();
    cl.set_default_headers(c.headers);
    const auto r = cl.Post("/teacher/classes", "{\"name\":\"7Б\"}", c.type);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->status, c.status) << c.what << " " << r->body;
  }
  EXPECT_EQ(good.Get("/teacher/classes")->status, 200);
  EXPECT_EQ(server.client().Get("/teacher/classes")->status, 401);
  for (const std::string& body :
       {std::string("{\"name\":\"\"}"), std::string("{\"name\":\"   \"}"), std::string("{\"name\":\"123456789012345678901\"}"),
        std::string("{\"name\":\"7\\nБ\"}"), std::string("{\"name\":\"7\\u0000\"}"), std::string("{\"name\":7}"),
        std::string("{\"name\":\"7Б\",\"more\":1}"), std::string("[\"7Б\"]"), std::string("not json")}) {
    const auto r = good.Post("/teacher/classes", body, "application/json");
    ASSERT_TRUE(r) << body;
    EXPECT_EQ(r->status, 400) << body;
  }
  const auto named = good.Post("/teacher/classes", "{\"name\":\"\"}", "application/json");
  EXPECT_NE(named->body.find("Название класса"), std::string::npos) << named->body;
  EXPECT_EQ(entries_of(dir), before);

  // A class's own session opens no class.
  const nlohmann::json made = open_class(good, "7Б");
  const std::string at = "/k/" + made.value("code", "") + "/teacher";
  Client class_page = page(at, log_in(at, made.value("teacherCode", "")));
  EXPECT_EQ(class_page.Post("/teacher/classes", "{\"name\":\"8А\"}", "application/json")->status, 403);
  EXPECT_EQ(class_page.Get("/teacher/classes")->status, 403);
  EXPECT_EQ(nlohmann::json::parse(good.Get("/teacher/classes")->body)["classes"].size(), 1u);
}

TEST_F(Classes, ARestartFindsTheClassesAgain) {
  start();
  Client desk = server_page();
  const nlohmann::json a = open_class(desk, "7Б");
  const std::string code = a.value("code", ""), at = "/k/" + code + "/";
  const std::string run = run_of(at);
  send(at, run, 1);
  server.stop();

  start({"--resume"});
  EXPECT_NE(server.printed.find("Класс 7Б: " + origin() + at + ", 1 результат"), std::string::npos) << server.printed;
  EXPECT_EQ(run_of(at), run);
  send(at, run, 2);
  const std::string cookie = log_in(at + "teacher", a.value("teacherCode", ""));
  Client c = server.client();
  c.set_default_headers({{"Cookie", cookie}});
  EXPECT_EQ(c.Get(at + "teacher/zachet")->body, student(1).record() + student(2).record());
  Client again = server_page();
  const nlohmann::json list = nlohmann::json::parse(again.Get("/teacher/classes")->body)["classes"];
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]["name"], "7Б");
  EXPECT_EQ(list[0]["count"], 2);
  server.stop();

  // A new start keeps the classes; each begins a new run, the last one kept.
  start();
  EXPECT_NE(run_of(at), run);
  Client fresh = server.client();
  fresh.set_default_headers({{"Cookie", log_in(at + "teacher", a.value("teacherCode", ""))}});
  EXPECT_EQ(fresh.Get(at + "teacher/zachet")->body, "");
  const nlohmann::json runs = nlohmann::json::parse(fresh.Get(at + "teacher/runs")->body)["runs"];
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["count"], 2);
  // Its start is its first result's time, as the kept journal has it (the
  // name is the new lesson's start).
  const std::string journal = read_file(dir / code / "zachet-runs" / (runs[0].value("name", "") + ".journal"));
  std::string first_time = journal.substr(journal.find(' ', journal.find(' ') + 1) + 1, 19);
  first_time[10] = ' ';
  EXPECT_EQ(runs[0]["time"], first_time);
  const auto kept = fresh.Get(at + "teacher/runs/" + runs[0].value("name", "") + "/zachet");
  ASSERT_TRUE(kept && kept->status == 200);
  EXPECT_EQ(kept->body, student(1).record() + student(2).record());
}

// The server's own lesson ended while classes opened on it are at work.
struct LessonEnd : Classes {
  struct Opened {
    std::string code, at, run, teacher;
  };
  Opened open_at_work(Client& desk, const std::string& name, std::vector<int> ks) {
    const nlohmann::json made = open_class(desk, name);
    Opened o{made.value("code", ""), "/k/" + made.value("code", "") + "/", "", made.value("teacherCode", "")};
    o.run = run_of(o.at);
    for (int k : ks) send(o.at, o.run, k);
    return o;
  }
  // A result of `k` at `base`, refused as its ended lesson's.
  void refused_as_ended(const std::string& base, const std::string& run, int k) {
    const auto r = server.client("127.0.0.2").Post(base + "api/results", student(k).body(run), "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409) << base;
    EXPECT_EQ(r->body, R"({"lesson":"ended"})") << base;
  }
  bool hello_says_ended(const std::string& base) {
    const auto r = server.client().Post(base + "api/hello", R"({"page":"00000000-0000-4000-8000-000000000009"})",
                                        "application/json");
    EXPECT_TRUE(r && r->status == 200) << base;
    return r && r->status == 200 && nlohmann::json::parse(r->body).value("ended", false);
  }
  // A class ended whole: marked ended with its run, its tables beside it
  // with its students in them.
  void ended_whole(const fs::path& folder, const std::string& run, std::vector<int> ks) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(read_file(folder / "zachet.ended"), run + "\n");
    ASSERT_TRUE(fs::exists(folder / "zachet.csv"));
    ASSERT_TRUE(fs::exists(folder / "zachet.xlsx"));
    const std::string csv = read_file(folder / "zachet.csv");
    for (int k : ks) EXPECT_NE(csv.find(student(k).name), std::string::npos) << k;
  }
};

TEST_F(LessonEnd, TheServersLessonEndedAloneLeavesItsClassesAtWorkAndTheServerRunsUntilTheLastEnds) {
  start();
  Client desk = server_page();
  const Opened a = open_at_work(desk, "7Б", {1, 2});
  const Opened b = open_at_work(desk, "8А", {3});
  send("/", server.run, 4);
  // What the question at the end names: each class's started and finished.
  const nlohmann::json list = nlohmann::json::parse(desk.Get("/teacher/classes")->body)["classes"];
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["name"], "7Б");
  EXPECT_EQ(list[0]["count"], 2);
  EXPECT_EQ(list[0]["started"], 2);  // one page said hello, two results came
  EXPECT_EQ(list[1]["count"], 1);
  EXPECT_EQ(list[1]["started"], 1);

  const auto end = desk.Post("/teacher/end", R"({"others":"keep"})", "application/json");
  ASSERT_TRUE(end && end->status == 200) << (end ? end->body : end.error);
  const nlohmann::json body = nlohmann::json::parse(end->body);
  EXPECT_EQ(body["files"], nlohmann::json::array({"zachet", "zachet.csv", "zachet.xlsx"}));
  EXPECT_EQ(body["classes"], nlohmann::json::array());
  ASSERT_EQ(body["atWork"].size(), 2u);
  EXPECT_EQ(body["atWork"][0]["name"], "7Б");
  EXPECT_EQ(body["atWork"][1]["name"], "8А");
  ended_whole(dir, server.run, {4});
  refused_as_ended("/", server.run, 5);
  EXPECT_TRUE(hello_says_ended("/"));
  // The classes go on, untouched.
  EXPECT_EQ(read_file(dir / a.code / "zachet.ended"), "");
  EXPECT_FALSE(fs::exists(dir / a.code / "zachet.csv"));
  EXPECT_FALSE(hello_says_ended(a.at));
  // No class is opened on a server whose own lesson is over.
  EXPECT_EQ(desk.Post("/teacher/classes", R"({"name":"9В"})", "application/json")->status, 409);
  // Past the few seconds after which the server stops when nothing is at
  // work, the classes still take results.
  EXPECT_FALSE(ends_within(server.child, std::chrono::milliseconds(3500)));
  send(a.at, a.run, 6);
  send(b.at, b.run, 7);

  // 7Б ended on its own page: 8А still at work, the server goes on.
  Client page_a = page(a.at + "teacher", log_in(a.at + "teacher", a.teacher));
  ASSERT_EQ(page_a.Post(a.at + "teacher/end", "{}", "application/json")->status, 200);
  ended_whole(dir / a.code, a.run, {1, 2, 6});
  refused_as_ended(a.at, a.run, 8);
  EXPECT_FALSE(ends_within(server.child, std::chrono::milliseconds(3500)));
  send(b.at, b.run, 9);
  // The last one ended: the server stops by itself.
  Client page_b = page(b.at + "teacher", log_in(b.at + "teacher", b.teacher));
  ASSERT_EQ(page_b.Post(b.at + "teacher/end", "{}", "application/json")->status, 200);
  ended_whole(dir / b.code, b.run, {3, 7, 9});
  ASSERT_TRUE(ends_within(server.child, std::chrono::seconds(10)));
}

TEST_F(LessonEnd, TheServersLessonEndedWithItsClassesEndsEachWholeAndStops) {
  start();
  Client desk = server_page();
  const Opened a = open_at_work(desk, "7Б", {1});
  const Opened b = open_at_work(desk, "8А", {2, 3});
  // Ended alone before: it is not ended again.
  Client page_b = page(b.at + "teacher", log_in(b.at + "teacher", b.teacher));
  ASSERT_EQ(page_b.Post(b.at + "teacher/end", "{}", "application/json")->status, 200);
  // Only {} or the choice: anything else ends nothing.
  for (const char* wrong : {R"({"others":"all"})", R"({"others":true})", R"({"other":"end"})",
                            R"({"others":"end","more":1})", "[]", "not json"}) {
    const auto r = desk.Post("/teacher/end", wrong, "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << wrong;
  }
  EXPECT_EQ(read_file(dir / "zachet.ended"), "");
  EXPECT_EQ(read_file(dir / a.code / "zachet.ended"), "");

  const auto end = desk.Post("/teacher/end", R"({"others":"end"})", "application/json");
  ASSERT_TRUE(end && end->status == 200) << (end ? end->body : end.error);
  const nlohmann::json body = nlohmann::json::parse(end->body);
  EXPECT_EQ(body["atWork"], nlohmann::json::array());
  ASSERT_EQ(body["classes"].size(), 1u);
  EXPECT_EQ(body["classes"][0]["name"], "7Б");
  EXPECT_EQ(body["classes"][0]["count"], 1);
  EXPECT_EQ(fs::path(body["classes"][0].value("folder", "")), fs::canonical(dir / a.code));
  EXPECT_EQ(body["classes"][0]["files"], nlohmann::json::array({"zachet", "zachet.csv", "zachet.xlsx"}));
  ended_whole(dir, server.run, {});
  ended_whole(dir / a.code, a.run, {1});
  ended_whole(dir / b.code, b.run, {2, 3});
  refused_as_ended(a.at, a.run, 4);
  EXPECT_TRUE(hello_says_ended(a.at));
  ASSERT_TRUE(ends_within(server.child, std::chrono::seconds(10)));
}

// The next start from the menu after the server's own lesson was ended
// and the server stopped (the teacher logged out) with a class at work:
// the class goes on with its run, and its pages' results are taken.
TEST_F(LessonEnd, TheNextMenuStartGoesOnWithAClassLeftAtWork) {
  const fs::path home = dir / "дом учителя", folder = home / "modeltest" / "класс";
  fs::create_directories(home);
  server.env = {"HOME=" + home.string(), "MODELTEST_OPEN_WITH=" + make_opener(dir).string()};
  start({"--menu"});
  Client desk = server_page();
  const Opened a = open_at_work(desk, "7Б", {1});
  const Opened b = open_at_work(desk, "8А", {2});
  Client page_b = page(b.at + "teacher", log_in(b.at + "teacher", b.teacher));
  ASSERT_EQ(page_b.Post(b.at + "teacher/end", "{}", "application/json")->status, 200);
  const std::string own_run = server.run;
  ASSERT_EQ(desk.Post("/teacher/end", R"({"others":"keep"})", "application/json")->status, 200);
  server.stop();

  start({"--menu"});
  EXPECT_NE(server.printed.find("Новый урок: 0"), std::string::npos) << server.printed;
  EXPECT_NE(server.run, own_run);
  EXPECT_EQ(run_of(a.at), a.run) << "7Б was at work: its lesson goes on";
  send(a.at, a.run, 3);
  EXPECT_EQ(read_file(folder / a.code / "zachet"), student(1).record() + student(3).record());
  EXPECT_FALSE(fs::exists(folder / a.code / "zachet-runs"));
  // 8А was ended: a new lesson, the ended one kept.
  EXPECT_NE(run_of(b.at), b.run);
  EXPECT_TRUE(fs::exists(folder / b.code / "zachet-runs"));
  EXPECT_EQ(read_file(folder / b.code / "zachet"), "");
  server.stop();

  // A class to go on with that cannot be read starts anew, kept, and the
  // server starts with it.
  write_file(folder / a.code / "zachet.journal", "not a journal line\n");
  start({"--menu"});
  EXPECT_NE(run_of(a.at), a.run);
  EXPECT_EQ(read_file(folder / a.code / "zachet"), "");
  EXPECT_TRUE(fs::exists(folder / a.code / "zachet-runs"));
}

}  // namespace
}  // namespace classroom_test
