// The teacher's page's own requests over real HTTP: the one-time link a
// start from the menu opens it by, the end of the lesson against requests
// of other sites, the earlier classes' downloads against names that try to
// leave their folder, the QR code read back by a real reader, and the
// menu's start (its folder, its choice between going on and a new class, a
// server of an earlier start still running).
//
// "The teacher's PC" is the server's own address: a request from 127.0.0.1
// (or ::1) is the teacher's. A student's PC is played by a client bound to
// 127.0.0.2: the server sees that peer address, as it would see 10.0.0.7.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;

// The name=value pair of a Set-Cookie header, ready to send back as a Cookie: "a=b; HttpOnly"
// gives "a=b". With no ';' find returns npos and the whole value stays; a failed request or a
// missing header gives "".
std::string cookie_of(const Result& r) {
  const std::string set = r ? r->get_header_value("Set-Cookie") : "";
  return set.substr(0, set.find(';'));
}

// The fixture makes a fresh folder but starts nothing: each test picks its own way of starting.
// The helpers that sign in talk to the running server, so they come after server.start.
struct TeacherPage : ::testing::Test {
  fs::path dir = reliability::fresh_directory("classroom-teacher");
  ServerProcess server;
  void TearDown() override { fs::remove_all(dir); }

  // Started with --open: the one-time link is what the opener was given.
  std::string start_opened() {
    // The opener is a script that records the link it is given in place of a browser. The
    // environment has to be set before start, as a child process takes it over when it is
    // launched.
    server.env = {"MODELTEST_OPEN_WITH=" + make_opener(dir).string()};
    server.start(dir, {"--open"});
    EXPECT_GT(server.port, 0) << server.printed;
    const auto lines = opened(dir, 1);
    EXPECT_EQ(lines.size(), 1u);
    // A fatal ASSERT cannot be used in a function that returns a value, so a missing link is
    // reported above and "" returned rather than reading lines[0] of an empty vector.
    return lines.empty() ? "" : lines[0];
  }

  // A new session's cookie.
  std::string log_in() {
    // Each call is a sign-in of its own: two calls give two sessions with different tokens, which
    // the test of the lesson's end depends on.
    const std::string cookie = teacher_cookie(server);
    EXPECT_FALSE(cookie.empty());
    return cookie;
  }
  Client teacher() {
    // Carries the session's cookie and nothing more. That is enough for the GETs, but a POST to
    // /teacher/end from this client is refused with 403; page() gives one that may end the lesson.
    Client c = server.client();
    c.set_default_headers({{"Cookie", log_in()}});
    return c;
  }
  // The teacher's page as a browser has it: its session's cookie, the
  // token /teacher/info gives it and this server as its Origin.
  Client page() {
    const std::string cookie = log_in();
    Client c = server.client();
    c.set_default_headers({{"Cookie", cookie}});
    // The token belongs to the session that asked for it, so it is fetched with the same cookie
    // that is sent beside it later. A second log_in() here would pair the cookie with a token that
    // is not its own.
    const std::string token = info(c).value("token", "");
    c.set_default_headers({{"Cookie", cookie},
                           {"X-Modeltest-Token", token},
                           {"Origin", "http://127.0.0.1:" + std::to_string(server.port)}});
    return c;
  }
  // On a failed request the answer is an empty object, not null, so value("token", "") in the
  // callers gives "" and the test goes on to its own check instead of ending in an exception.
  nlohmann::json info(Client& c) {
    const auto r = c.Get("/teacher/info");
    EXPECT_TRUE(r && r->status == 200);
    return r && r->status == 200 ? nlohmann::json::parse(r->body) : nlohmann::json::object();
  }
};

TEST_F(TeacherPage, TheOneTimeLinkOpensThePageOnceOnlyOnTheTeachersPc) {
  const std::string link = start_opened();
  const std::string prefix = "http://127.0.0.1:" + std::to_string(server.port) + "/teacher/once/";
  // rfind with position 0 tries a match at the start alone, so this asks whether the link begins
  // with the prefix. It must hold before substr cuts the token out by the prefix's length.
  ASSERT_EQ(link.rfind(prefix, 0), 0u) << link;
  const std::string token = link.substr(prefix.size());
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
  // Never printed.
  EXPECT_EQ(server.printed.find(token), std::string::npos) << server.printed;

  // Another token, a part of it: nothing opened, the link not spent.
  std::string other = token;
  // The first digit is swapped for another hex digit ('a' becomes 'b', anything else 'a'), so the
  // wrong token still has the right length and alphabet and differs in its value alone.
  other[0] = other[0] == 'a' ? 'b' : 'a';
  // Four near misses: one digit changed, 31 characters, 33 characters, and none. They run before
  // the right token is used, so the 303 further down also shows that a wrong guess does not spend
  // the link.
  for (const std::string& wrong : {other, token.substr(0, 31), token + "0", std::string()}) {
    const auto r = server.client().Get("/teacher/once/" + wrong);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 403) << wrong;
    EXPECT_TRUE(r->get_header_value("Set-Cookie").empty()) << wrong;
  }
  // The right token with the wrong method: refused, and the GET below still succeeds, so a POST
  // does not use the link up either.
  EXPECT_EQ(server.client().Post("/teacher/once/" + token, "{}", "application/json")->status, 405);

  Client c = server.client();
  const auto first = c.Get("/teacher/once/" + token);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 303);
  EXPECT_EQ(first->get_header_value("Location"), "/teacher");
  const std::string set = first->get_header_value("Set-Cookie");
  EXPECT_NE(set.find("HttpOnly"), std::string::npos) << set;
  EXPECT_NE(set.find("SameSite=Strict"), std::string::npos) << set;
  // The cookie from the redirect is put to use: reading the teacher's code through /teacher/info
  // shows it is a working session, not just a header.
  c.set_default_headers({{"Cookie", cookie_of(first)}});
  EXPECT_EQ(info(c).value("code", ""), teacher_code);

  // A new client without the first one's cookie, so the 403 and the absent Set-Cookie speak of the
  // link itself, now spent.
  const auto again = server.client().Get("/teacher/once/" + token);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
  EXPECT_TRUE(again->get_header_value("Set-Cookie").empty());
}

// A student who saw the link (over the teacher's shoulder) cannot spend
// it: it still opens the page once on the teacher's PC.
TEST_F(TeacherPage, TheOneTimeLinkTriedFromAStudentsPcOpensNothingAndStaysTheTeachers) {
  const std::string link = start_opened();
  // Just the path is kept, because the client supplies the connection: the same target is then
  // asked for from two different peer addresses.
  const std::string target = link.substr(link.find("/teacher/once/"));
  // The order matters: the student tries first, so the teacher's 303 after it proves that the
  // refusal left the link unspent. The third request then shows that the teacher's use did spend
  // it.
  const auto student = server.client("127.0.0.2").Get(target);
  ASSERT_TRUE(student);
  EXPECT_EQ(student->status, 403);
  EXPECT_TRUE(student->get_header_value("Set-Cookie").empty());
  const auto teacher = server.client().Get(target);
  ASSERT_TRUE(teacher);
  EXPECT_EQ(teacher->status, 303);
  EXPECT_FALSE(teacher->get_header_value("Set-Cookie").empty());
  const auto again = server.client().Get(target);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 403);
}

TEST_F(TeacherPage, TheInfoAndQrNeedTheSessionAndTheQrReadsAsTheStudentsAddress) {
  server.start(dir);
  ASSERT_GT(server.port, 0) << server.printed;
  // The last path names a class that does not exist. It must still be 401, not 404: the session is
  // checked before the name, so a caller who is not signed in learns nothing about which classes
  // there are.
  for (const char* path : {"/teacher/info", "/teacher/qr.svg", "/teacher/runs", "/teacher/runs/x/zachet"}) {
    const auto r = server.client().Get(path);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 401) << path;
    Client forged = server.client();
    // The cookie has the right name but a value no sign-in gave out, so its mere presence must not
    // count as a session.
    forged.set_default_headers({{"Cookie", "modeltest_teacher=AAAA"}});
    EXPECT_EQ(forged.Get(path)->status, 401) << path;
  }
  Client c = teacher();
  const nlohmann::json i = info(c);
  const std::string address = "http://127.0.0.1:" + std::to_string(server.port) + "/";
  EXPECT_EQ(i["addresses"], nlohmann::json::array({address}));
  EXPECT_EQ(i["code"], teacher_code);
  // The paths are compared, not their strings, and against the canonical form, since the temporary
  // folder may be reached through a symbolic link.
  EXPECT_EQ(fs::path(i.value("folder", "")), fs::canonical(dir));
  EXPECT_EQ(i["ended"], false);
  EXPECT_EQ(i.value("token", "").size(), 43u);

  const auto qr = c.Get("/teacher/qr.svg");
  ASSERT_TRUE(qr);
  ASSERT_EQ(qr->status, 200);
  EXPECT_EQ(qr->get_header_value("Content-Type"), "image/svg+xml");
  write_file(dir / "qr.svg", qr->body);
  // The barcode reader works on bitmaps, so the SVG is drawn as a PNG 400 pixels wide first. Both
  // tools run in dir, which is why the file names are relative.
  const auto png = reliability::run_child(dir, {"rsvg-convert", "-w", "400", "-o", "qr.png", "qr.svg"});
  ASSERT_TRUE(png.exited && png.status == 0) << reliability::describe(png);
  // What the reader says besides the code goes elsewhere.
  const auto read = reliability::run_child(dir, {"sh", "-c", "zbarimg --raw -q qr.png >decoded 2>/dev/null"});
  ASSERT_TRUE(read.exited && read.status == 0) << reliability::describe(read);
  // The reader ends its line with a newline. The rest must equal the address from /teacher/info to
  // the byte, its final slash included.
  EXPECT_EQ(read_file(dir / "decoded"), address + "\n");
}

TEST_F(TeacherPage, NoRequestOfAnotherSiteOrWithoutThePagesTokenEndsTheLesson) {
  server.start(dir);
  ASSERT_GT(server.port, 0) << server.printed;
  // Session A's cookie goes with every case; its token, or session B's.
  const std::string cookie = log_in();
  Client c = server.client();
  c.set_default_headers({{"Cookie", cookie}});
  const std::string token = info(c).value("token", "");
  Client other_session = teacher();
  const std::string other_token = info(other_session).value("token", "");
  // Conditions for the cases below to mean something: token.substr(1) throws on an empty string,
  // and "another session's token" tests nothing if both sessions share one.
  ASSERT_FALSE(token.empty());
  ASSERT_NE(token, other_token);
  const std::string self = "http://127.0.0.1:" + std::to_string(server.port);
  const std::string host = "127.0.0.1:" + std::to_string(server.port);
  // The port is the server's own, so the name alone is foreign. The case that uses it sends an
  // Origin agreeing with its Host: comparing the two with each other would let it pass, hence the
  // separate 421.
  const std::string evil_host = "evil.example:" + std::to_string(server.port);
  const std::string json = "application/json";
  // Each case departs from a good request in one respect or a few, and its status tells which
  // check refused it. The referer that only starts like this server has further text right after
  // the port, which a plain prefix comparison would accept.
  struct Case {
    const char* what;
    std::string method;
    std::vector<std::pair<std::string, std::string>> headers;  // besides the cookie
    std::string type;
    int status;
    bool own_cookie = true;
  } cases[] = {
      {"a GET", "GET", {{"X-Modeltest-Token", token}, {"Origin", self}}, json, 405},
      {"a cross-site form", "POST", {{"Origin", "http://evil.example"}}, "application/x-www-form-urlencoded", 403},
      {"a cross-site form with a null origin", "POST", {{"Origin", "null"}}, "text/plain", 403},
      {"no token", "POST", {{"Origin", self}}, json, 403},
      {"another session's token", "POST", {{"X-Modeltest-Token", other_token}, {"Origin", self}}, json, 403},
      {"the token cut short", "POST", {{"X-Modeltest-Token", token.substr(1)}, {"Origin", self}}, json, 403},
      {"the token, from another site", "POST", {{"X-Modeltest-Token", token}, {"Origin", "http://evil.example"}}, json, 403},
      {"the token, another site's referer", "POST", {{"X-Modeltest-Token", token}, {"Referer", "http://evil.example/"}}, json, 403},
      {"the token, a referer that only starts like this server", "POST",
       {{"X-Modeltest-Token", token}, {"Referer", self + ".evil.example/"}}, json, 403},
      {"the token, neither origin nor referer", "POST", {{"X-Modeltest-Token", token}}, json, 403},
      {"the token, a name of another site for this server", "POST",
       {{"X-Modeltest-Token", token}, {"Host", evil_host}, {"Origin", "http://" + evil_host}}, json, 421},
      {"the token, not JSON", "POST", {{"X-Modeltest-Token", token}, {"Origin", self}}, "text/plain", 415},
      {"the token without a session", "POST", {{"X-Modeltest-Token", token}, {"Origin", self}}, json, 401, false},
  };
  for (const Case& k : cases) {
    // A new client for each case, so no header of an earlier one is carried along.
    Client attempt = server.client();
    auto headers = k.headers;
    // The cookie goes along by default, as a browser might send it. In the last case it is left
    // out, so a valid token alone must give 401.
    if (k.own_cookie) headers.push_back({"Cookie", cookie});
    attempt.set_default_headers(headers);
    const auto r = attempt.send(k.method, "/teacher/end", "{}", k.type);
    ASSERT_TRUE(r) << k.what;
    EXPECT_EQ(r->status, k.status) << k.what << ": " << r->body;
  }
  // Nothing ended: no tables, the lesson takes results.
  EXPECT_FALSE(fs::exists(dir / "zachet.csv"));
  EXPECT_FALSE(fs::exists(dir / "zachet.xlsx"));
  // What marks a lesson as ended is the text in this file: the end writes the run and a newline
  // into it, as the next test checks. Empty means still going on.
  EXPECT_EQ(read_file(dir / "zachet.ended"), "");
  EXPECT_EQ(info(c)["ended"], false);
  Client student_pc = server.client("127.0.0.2");
  EXPECT_EQ(post_result(student_pc, student(0).body(server.run))->status, 200);
  // A stop could come a moment after the answer, so the process is watched for 100 ms more, after
  // the student's result has been accepted.
  EXPECT_FALSE(ends_within(server.child, 100ms));
}

TEST_F(TeacherPage, EndingTheLessonWritesTheTablesRefusesLaterResultsAndStops) {
  server.start(dir);
  ASSERT_GT(server.port, 0) << server.printed;
  Client student_pc = server.client("127.0.0.2");
  ASSERT_EQ(post_result(student_pc, student(0).body(server.run))->status, 200);
  ASSERT_EQ(post_result(student_pc, student(1).body(server.run))->status, 200);
  // Signed in before the end, because this page is used after it: it must see "ended" turn true
  // while the server still answers.
  Client other = teacher();  // another PC's page, signed in by the code
  Client ender = page();
  const auto end = ender.Post("/teacher/end", "{}", "application/json");
  ASSERT_TRUE(end);
  ASSERT_EQ(end->status, 200) << end->body;
  const nlohmann::json done = nlohmann::json::parse(end->body);
  EXPECT_EQ(fs::path(done.value("folder", "")), fs::canonical(dir));
  EXPECT_EQ(done["files"], nlohmann::json::array({"zachet", "zachet.csv", "zachet.xlsx"}));

  const std::string csv = read_file(dir / "zachet.csv");
  // The CSV starts with the UTF-8 byte order mark, by which spreadsheet programs tell the encoding
  // of the Cyrillic names.
  EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
  EXPECT_NE(csv.find(student(0).name), std::string::npos) << csv;
  EXPECT_NE(csv.find(student(1).name), std::string::npos) << csv;
  // An xlsx file is a ZIP archive, and those begin with the letters PK.
  EXPECT_EQ(read_file(dir / "zachet.xlsx").rfind("PK", 0), 0u);
  EXPECT_EQ(read_file(dir / "zachet.ended"), server.run + "\n");
  EXPECT_EQ(info(other)["ended"], true);
  // A later result is another lesson's, and written nowhere.
  const std::string log = read_file(dir / "zachet");
  EXPECT_EQ(post_result(student_pc, student(2).body(server.run))->status, 409);
  EXPECT_EQ(read_file(dir / "zachet"), log);

  ASSERT_TRUE(ends_within(server.child, 10s));
  const auto r = reliability::finish_child(server.child);
  // finish_child has already collected the process. Its number may be given to another process by
  // the system, so it is not kept as that of a running server.
  server.child.pid = -1;
  EXPECT_TRUE(r.exited && r.status == 0) << reliability::describe(r);
  EXPECT_NE(r.output.find("Урок закончен. Результаты в папке " + fs::canonical(dir).string() +
                          ": zachet zachet.csv zachet.xlsx"),
            std::string::npos)
      << r.output;
}

TEST_F(TeacherPage, EarlierClassesAreListedAndOnlyTheirListedNamesAreServed) {
  server.start(dir);
  ASSERT_GT(server.port, 0) << server.printed;
  Client student_pc = server.client("127.0.0.2");
  ASSERT_EQ(post_result(student_pc, student(3).body(server.run))->status, 200);
  server.stop();
  // A plain start, unlike one with --menu, goes on with nothing: the previous class is moved to
  // zachet-runs, even though it was stopped just now.
  server.start(dir);  // a new class keeps that one
  ASSERT_GT(server.port, 0) << server.printed;
  // A secret beside the folder that a name leaving it would reach.
  write_file(dir / "secret", "do not serve");
  Client c = teacher();
  const auto listing = c.Get("/teacher/runs");
  ASSERT_TRUE(listing && listing->status == 200);
  const nlohmann::json runs = nlohmann::json::parse(listing->body)["runs"];
  // One class, though its folder holds several files for it: the .journal beside the kept file
  // must not be listed as a class of its own.
  ASSERT_EQ(runs.size(), 1u) << listing->body;
  const std::string name = runs[0]["name"];
  EXPECT_EQ(runs[0]["count"], 1);
  const fs::path kept = dir / "zachet-runs" / name;
  ASSERT_TRUE(fs::exists(kept)) << name;
  ASSERT_TRUE(fs::exists(kept.string() + ".journal"));

  const auto zachet = c.Get("/teacher/runs/" + name + "/zachet");
  ASSERT_TRUE(zachet && zachet->status == 200);
  EXPECT_EQ(zachet->body, read_file(kept));
  EXPECT_EQ(zachet->body, student(3).record());
  EXPECT_NE(zachet->get_header_value("Content-Disposition").find("filename=\"" + name + "\""), std::string::npos);
  const auto csv = c.Get("/teacher/runs/" + name + "/class.csv");
  ASSERT_TRUE(csv && csv->status == 200);
  EXPECT_NE(csv->body.find(student(3).name), std::string::npos) << csv->body;
  const auto xlsx = c.Get("/teacher/runs/" + name + "/class.xlsx");
  ASSERT_TRUE(xlsx && xlsx->status == 200);
  EXPECT_EQ(xlsx->body.rfind("PK", 0), 0u);

  // An absolute path begins with a slash, so the request built from it has two in a row after
  // "runs". Joined carelessly to the folder, an absolute path would replace it.
  const std::string absolute = (dir / "secret").string();
  // Names that step out of the folder, plainly or percent-encoded in both letter cases; real files
  // beside the class that are not classes (.journal); a zero byte after a good name; a name one
  // character short; a well-formed name of no class; and good names with a missing or unknown last
  // part.
  for (const std::string& path : std::vector<std::string>{
           "/teacher/runs/../zachet", "/teacher/runs/../secret/zachet", "/teacher/runs/%2e%2e/zachet",
           "/teacher/runs/%2E%2E/secret", "/teacher/runs/" + name + "/../../secret",
           "/teacher/runs/" + name + "/..%2f..%2fsecret", "/teacher/runs/" + name + ".journal/zachet",
           "/teacher/runs/" + name + ".run/zachet", "/teacher/runs/" + name + "%00/zachet",
           "/teacher/runs/" + name.substr(0, name.size() - 1) + "/zachet", "/teacher/runs/zachet-20990101-000000/zachet",
           "/teacher/runs/" + absolute + "/zachet", "/teacher/runs//zachet", "/teacher/runs/" + name,
           "/teacher/runs/" + name + "/", "/teacher/runs/" + name + "/zachet.journal", "/teacher/runs/" + name + "/secret",
       }) {
    const auto r = c.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
    EXPECT_EQ(r->body.find("do not serve"), std::string::npos) << path;
  }
}

// The start from the menu: the class folder in the home folder, the page
// opened signed in, the class going on or new by how it was left.
struct MenuStart : TeacherPage {
  // Cyrillic letters and a space, so that the paths the server builds, prints and hands on are
  // tested with both.
  fs::path home = dir / "дом учителя";
  // start_menu makes the home folder but not this one: creating it is the server's work, found
  // from HOME.
  fs::path folder = home / "modeltest" / "класс";
  // A terminal's start: on a desktop the menu start would open its window.
  MenuStart() { server.launcher = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY"}; }
  void start_menu(std::vector<std::string> extra = {}) {
    fs::create_directories(home);
    server.env = {"HOME=" + home.string(), "MODELTEST_OPEN_WITH=" + make_opener(dir).string()};
    extra.insert(extra.begin(), "--menu");
    server.start(dir, extra);
  }
  std::size_t kept_count() {
    std::size_t n = 0;
    std::error_code ec;
    // A kept class is several files with one stem, and the one without an extension is counted:
    // "zachet-20990101-000000" adds 1, the same name with ".journal" adds 0. The error code makes
    // a folder that does not exist yet count as 0 instead of throwing.
    for (const auto& e : fs::directory_iterator(folder / "zachet-runs", ec)) n += e.path().extension().empty();
    return n;
  }
};

TEST_F(MenuStart, GoesOnWithinFortyMinutesAndStartsANewClassAfterThemOrAfterTheEnd) {
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  EXPECT_NE(server.printed.find("Папка класса: " + folder.string()), std::string::npos) << server.printed;
  EXPECT_NE(server.printed.find("Новый урок: 0"), std::string::npos) << server.printed;
  ASSERT_TRUE(fs::exists(folder / "zachet"));
  // The mask leaves the nine permission bits, and the expected set is 0755: others may read and
  // enter the folder, the owner alone may write.
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all,
            fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                fs::perms::others_exec);
  // The page opened signed in.
  const auto links = opened(dir, 1);
  ASSERT_EQ(links.size(), 1u);
  const auto signed_in = server.client().Get(links[0].substr(links[0].find("/teacher/once/")));
  ASSERT_TRUE(signed_in);
  EXPECT_EQ(signed_in->status, 303);
  Client student_pc = server.client("127.0.0.2");
  ASSERT_EQ(post_result(student_pc, student(0).body(server.run))->status, 200);
  // Copied now, because the next start puts its own run into server.run. Equal runs later mean the
  // same class, different ones a new class.
  const std::string first_run = server.run;
  server.stop();

  // Started again at once: the same class.
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  EXPECT_NE(server.printed.find("Продолжаем урок: 1"), std::string::npos) << server.printed;
  EXPECT_EQ(server.run, first_run);
  server.stop();

  // Left 41 minutes: a new class, the old one kept.
  const auto long_ago = fs::file_time_type::clock::now() - std::chrono::minutes(41);
  // Set while the server is stopped, and on all four files, so that no fresh one makes the class
  // look recently used. 41 minutes is just past the limit of 40. The call throws if one of them is
  // missing.
  for (const char* name : {"zachet", "zachet.journal", "zachet.run", "zachet.ended"})
    fs::last_write_time(folder / name, long_ago);
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  EXPECT_NE(server.printed.find("Новый урок: 0"), std::string::npos) << server.printed;
  EXPECT_NE(server.run, first_run);
  EXPECT_EQ(kept_count(), 1u);
  Client next_pc = server.client("127.0.0.2");
  ASSERT_EQ(post_result(next_pc, student(1).body(server.run))->status, 200);

  // Ended on the page a moment ago: a new class too.
  ASSERT_EQ(page().Post("/teacher/end", "{}", "application/json")->status, 200);
  ASSERT_TRUE(ends_within(server.child, 10s));
  reliability::finish_child(server.child);
  server.child.pid = -1;
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  EXPECT_NE(server.printed.find("Новый урок: 0"), std::string::npos) << server.printed;
  EXPECT_EQ(kept_count(), 2u);
}

TEST_F(MenuStart, AClassToGoOnWithThatCannotBeReadIsKeptAndANewOneStarts) {
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  Client student_pc = server.client("127.0.0.2");
  ASSERT_EQ(post_result(student_pc, student(0).body(server.run))->status, 200);
  server.stop();
  // Written after the stop, so the running server cannot write over it. The write also makes the
  // file new, so the class is still one to go on with, and its damage is what decides.
  write_file(folder / "zachet.journal", "not a journal line\n");
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  EXPECT_NE(server.printed.find("zachet.journal: строка 1 повреждена; начинаем новый урок"), std::string::npos)
      << server.printed;
  EXPECT_NE(server.printed.find("Новый урок: 0"), std::string::npos) << server.printed;
  // The damaged class is moved aside, not deleted: the student's result in it can still be got at
  // by hand.
  EXPECT_EQ(kept_count(), 1u);
  Client next_pc = server.client("127.0.0.2");
  EXPECT_EQ(post_result(next_pc, student(1).body(server.run))->status, 200);
}

TEST_F(MenuStart, AServerOfAnEarlierStartStillRunningGetsItsPageOpenedWithoutALink) {
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  ASSERT_EQ(opened(dir, 1).size(), 1u);
  const int port = server.port;
  fs::create_directories(dir / "second");
  // The second start shares the first one's home, port and opener script, so its link is added to
  // the same list. It has another teacher's code, yet it must change nothing in the running class.
  const auto second = reliability::run_child(
      dir / "second", {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.string(), "MODELTEST_OPEN_WITH=" + (dir / "opener.sh").string(),
                       "MODELTEST_TEACHER_CODE=OTHER-CODE", server_path, "--menu", "--listen", "127.0.0.1", "--port",
                       std::to_string(port), "--site", (dir / "site").string()});
  EXPECT_TRUE(second.exited && second.status == 1) << reliability::describe(second);
  EXPECT_NE(second.output.find("Сервер класса уже запущен"), std::string::npos) << second.output;
  const auto lines = opened(dir, 2);
  ASSERT_EQ(lines.size(), 2u);
  // The plain page, with no one-time token. The teacher signs in there, or already is signed in.
  EXPECT_EQ(lines[1], "http://127.0.0.1:" + std::to_string(port) + "/teacher");
  // The running class is untouched and still takes results.
  Client student_pc = server.client("127.0.0.2");
  EXPECT_EQ(post_result(student_pc, student(0).body(server.run))->status, 200);
}

// A start from the menu in a terminal (no display) that cannot serve says
// why in Russian and ends with status 1.
TEST_F(MenuStart, AStartThatCannotServeSaysWhyInRussian) {
  fs::create_directories(home / "modeltest");
  write_file(home / "modeltest" / "класс", "a file where the class folder goes");
  // A second home without the blocking file, so that this case gets past the class folder and
  // fails at listening.
  fs::create_directories(dir / "other home");
  const struct {
    fs::path home;
    std::vector<std::string> args;
    std::string said;
  } cases[] = {
      {home, {}, "не удалось создать папку класса " + folder.string() + ": на месте папки лежит файл"},
      {dir / "other home", {"--listen", "192.0.2.254"},
       "не удалось начать приём учеников на порту 0: у этого компьютера нет такого адреса"},
  };
  // The first case fails on the folder, the second on a listening address that is set aside for
  // documentation and so belongs to no ordinary machine. Its message names port 0, the one asked
  // for, since no port was ever taken.
  for (const auto& c : cases) {
    std::vector<std::string> argv{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + c.home.string(),
                                  "MODELTEST_OPEN_WITH=" + make_opener(dir).string(), server_path, "--menu",
                                  "--port", "0", "--site", (dir / "site").string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    fs::create_directories(dir / "site");
    write_file(dir / "site" / "index.html", "<!DOCTYPE html><title>test</title>");
    const auto r = reliability::run_child(dir, argv);
    EXPECT_TRUE(r.exited && r.status == 1) << reliability::describe(r);
    // Equality, not a search: the reason is the whole output, with no system message in English
    // around it.
    EXPECT_EQ(r.output, "modeltest-classroom: " + c.said + "\n");
  }
  // Checked after both cases: a start that fails must not send the browser to a page nobody
  // serves.
  EXPECT_FALSE(fs::exists(dir / "opened"));
}

// A second menu start whose port has no server, while a server of the
// folder runs on another one: told in Russian, the running class untouched.
TEST_F(MenuStart, AnotherServerOfTheFolderOnAnotherPortIsToldInRussian) {
  start_menu();
  ASSERT_GT(server.port, 0) << server.printed;
  // Port 0 asks for any free port, so this start does not meet the first server on its port as in
  // the test above. What stops it is the class folder being in use.
  const auto second = reliability::run_child(
      dir, {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.string(),
            "MODELTEST_OPEN_WITH=" + (dir / "opener.sh").string(), server_path, "--menu", "--listen", "127.0.0.1",
            "--port", "0", "--site", (dir / "site").string()});
  EXPECT_TRUE(second.exited && second.status == 1) << reliability::describe(second);
  EXPECT_EQ(second.output, "modeltest-classroom: в папке класса " + folder.string() +
                               " уже работает другой сервер класса: остановите его или пользуйтесь им\n");
  Client student_pc = server.client("127.0.0.2");
  EXPECT_EQ(post_result(student_pc, student(0).body(server.run))->status, 200);
}

// With no network but the loopback (a network namespace of its own), the
// start says the students' PCs cannot reach it yet.
TEST_F(MenuStart, WithNoNetworkAddressTheStartSaysTheStudentsCannotReachIt) {
  fs::create_directories(home);
  fs::create_directories(dir / "site");
  write_file(dir / "site" / "index.html", "<!DOCTYPE html><title>test</title>");
  const std::string lonely = "У этого компьютера нет адреса в сети: компьютеры учеников не откроют тест, пока он не"
                             " подключён к сети школы (тогда запустите сервер снова).";
  for (const bool networked : {false, true}) {
    std::vector<std::string> argv{"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "HOME=" + home.string(),
                                  "MODELTEST_OPEN_WITH=" + make_opener(dir).string(),
                                  "MODELTEST_TEACHER_CODE=" + teacher_code};
    // The loopback of a new network namespace is down, so it is brought up first. The "-" becomes
    // the shell's $0 and the real command its "$@". exec keeps the process number, so the SIGTERM
    // below reaches the server and not a shell around it.
    if (!networked) argv.insert(argv.begin(), {"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$@\"", "-"});
    // No --listen here, unlike the other starts: the server has to find its address by itself,
    // which is what is tested.
    for (const std::string& a : {server_path, std::string("--menu"), std::string("--port"), std::string("0"),
                                 std::string("--site"), (dir / "site").string()})
      argv.push_back(a);
    const reliability::Child child = reliability::start_child(dir, argv);
    std::string printed;
    char buf[4096];
    // Output arrives in pieces that may split a line, so the search is over what has been gathered
    // so far. End of output or an error leaves the loop, and a server that died early fails the
    // checks below instead of hanging the test.
    while (printed.find("Код учителя: ") == std::string::npos) {
      const ssize_t n = ::read(child.output_fd, buf, sizeof buf);
      if (n <= 0) break;
      printed.append(buf, static_cast<std::size_t>(n));
    }
    ::kill(child.pid, SIGTERM);
    const auto r = reliability::finish_child(child);
    printed += r.output;
    // In the networked pass the check depends on the machine: if it too has just the loopback,
    // nothing is asserted about the message, so the test does not fail there.
    if (!networked) {
      EXPECT_NE(printed.find("Ученики открывают: http://127.0.0.1:"), std::string::npos) << printed;
      EXPECT_NE(printed.find(lonely), std::string::npos) << printed;
    } else if (printed.find("Ученики открывают: http://127.0.0.1:") == std::string::npos) {
      // This machine has a network: the address is its, and nothing is said.
      EXPECT_EQ(printed.find(lonely), std::string::npos) << printed;
    }
    EXPECT_TRUE(r.exited && r.status == 0) << reliability::describe(r);
  }
}

TEST_F(TeacherPage, AnOpenerThatFailsLeavesTheServerRunningWithItsAddressAndCode) {
  // There is no such program, so the opener cannot even be launched. That must cost the teacher
  // the opened page and nothing more.
  server.env = {"MODELTEST_OPEN_WITH=/nonexistent/browser"};
  server.start(dir, {"--open"});
  ASSERT_GT(server.port, 0) << server.printed;
  Client c = teacher();
  EXPECT_EQ(info(c)["code"], teacher_code);
  // Stopping the server also collects the rest of its output, so the order of the browser's
  // failure and the address line does not matter to the checks.
  const auto r = server.stop();
  // The start read the output up to the address; the line may have come in
  // the same read, or later.
  const std::string output = server.printed + r.output;
  EXPECT_NE(output.find("Не удалось открыть браузер"), std::string::npos) << output;
  EXPECT_NE(output.find("Код учителя: " + teacher_code), std::string::npos) << output;
}

}  // namespace
}  // namespace classroom_test
