// The files the server carries inside itself: the browser version (when the
// build was given one) served at / byte for byte, --site DIR serving another
// folder instead, the teacher's guide at /help/ without the teacher's code,
// and a server built without the browser version refusing to start unless
// it is given a folder.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "classroom/server_process.hpp"

namespace classroom_test {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

const std::string built_in_site = MODELTEST_EMBEDDED_SITE;
const fs::path guide_dir = fs::path(MODELTEST_SOURCE_DIR) / "docs" / "guide";

std::vector<std::string> guide_files() {
  std::vector<std::string> names;
  const std::string all = MODELTEST_GUIDE_FILES;
  for (std::size_t from = 0; from <= all.size();) {
    const std::size_t bar = std::min(all.find('|', from), all.size());
    if (bar > from) names.push_back(all.substr(from, bar - from));
    from = bar + 1;
  }
  return names;
}

// A server started with these arguments in `dir`, on a free port of
// 127.0.0.1; port 0 when it ended before it listened (its output is kept).
struct Started {
  reliability::Child child;
  int port = 0;
  std::string printed;

  Started(const std::string& program, const fs::path& dir, std::vector<std::string> extra) {
    std::vector<std::string> argv{"env", "MODELTEST_TEACHER_CODE=" + teacher_code, program, "--listen", "127.0.0.1",
                                  "--port", "0"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    child = reliability::start_child(dir, argv);
    const std::regex address("http://127\\.0\\.0\\.1:([0-9]+)/teacher");
    std::smatch m;
    char buf[4096];
    while (!std::regex_search(printed, m, address)) {
      const ssize_t n = ::read(child.output_fd, buf, sizeof buf);
      if (n <= 0) return;
      printed.append(buf, static_cast<std::size_t>(n));
    }
    port = std::stoi(m[1]);
  }
  ~Started() {
    if (child.pid > 0) {
      ::kill(child.pid, SIGKILL);
      reliability::finish_child(child);
    }
  }
  // Waits at most a few seconds for the end; one still running is killed.
  reliability::ChildResult finish() {
    siginfo_t ended{};
    for (auto until = SteadyClock::now() + 5s; SteadyClock::now() < until && ended.si_pid == 0;) {
      std::this_thread::sleep_for(20ms);
      ::waitid(P_PID, static_cast<id_t>(child.pid), &ended, WEXITED | WNOHANG | WNOWAIT);
    }
    if (ended.si_pid == 0) ::kill(child.pid, SIGKILL);
    reliability::ChildResult r = reliability::finish_child(child);
    r.output = printed + r.output;
    child.pid = -1;
    return r;
  }
  Client client() const { return Client(port, "127.0.0.1"); }
};

struct Served {
  const char* path;
  std::string file;  // in the built-in site's folder
  const char* type;
};

TEST(EmbeddedSite, TheBuiltInBrowserVersionIsServedByteForByte) {
  if (built_in_site.empty()) {
    if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
      FAIL() << "this build's server carries no browser version (scripts/setup.sh builds it in after build-web)";
    GTEST_SKIP() << "this build's server carries no browser version: scripts/build-web.sh, then scripts/setup.sh";
  }
  const fs::path where = reliability::fresh_directory("classroom-built-in");
  Started server(server_path, where, {});
  ASSERT_NE(server.port, 0) << server.printed;
  Client client = server.client();
  const std::vector<Served> table = {
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/index.html", "index.html", "text/html; charset=utf-8"},
      {"/modeltest.js", "modeltest.js", "text/javascript; charset=utf-8"},
      {"/modeltest.wasm", "modeltest.wasm", "application/wasm"},
  };
  for (const Served& s : table) {
    const Result r = client.Get(s.path);
    ASSERT_TRUE(r) << s.path;
    EXPECT_EQ(r->status, 200) << s.path;
    EXPECT_EQ(r->get_header_value("Content-Type"), s.type) << s.path;
    const std::string bytes = read_file(fs::path(built_in_site) / s.file);
    ASSERT_FALSE(bytes.empty()) << s.file;
    EXPECT_TRUE(r->body == bytes) << s.path << ": " << r->body.size() << " bytes served, the file has "
                                  << bytes.size();
  }
  // The page-side sender is there too, and nothing outside the site.
  const Result sender = client.Get("/classroom.js");
  ASSERT_TRUE(sender);
  EXPECT_EQ(sender->status, 200);
  EXPECT_TRUE(sender->body == read_file(fs::path(MODELTEST_SOURCE_DIR) / "web" / "classroom.js"));
  for (const char* path : {"/site/index.html", "/build-web/site/index.html", "/modeltest.wasm/", "/zachet"}) {
    const Result r = client.Get(path);
    ASSERT_TRUE(r) << path;
    EXPECT_EQ(r->status, 404) << path;
  }
  fs::remove_all(where);
}

TEST(EmbeddedSite, SiteFolderOverridesTheBuiltInOne) {
  const fs::path where = reliability::fresh_directory("classroom-override");
  fs::create_directories(where / "site");
  write_file(where / "site" / "index.html", "<!DOCTYPE html><title>the folder's own</title>");
  // Both programs: with the browser version built in and without it.
  for (const std::string& program : {server_path, std::string(MODELTEST_SERVER_WITHOUT_SITE)}) {
    Started server(program, where, {"--site", (where / "site").string()});
    ASSERT_NE(server.port, 0) << program << ": " << server.printed;
    Client client = server.client();
    const Result r = client.Get("/");
    ASSERT_TRUE(r) << program;
    EXPECT_EQ(r->status, 200) << program;
    EXPECT_EQ(r->body, "<!DOCTYPE html><title>the folder's own</title>") << program;
    const Result wasm = client.Get("/modeltest.wasm");
    ASSERT_TRUE(wasm) << program;
    EXPECT_EQ(wasm->status, 404) << program << ": a file of the built-in site was served beside the folder's";
  }
  fs::remove_all(where);
}

TEST(EmbeddedSite, WithoutABuiltInBrowserVersionTheServerNeedsAFolder) {
  const fs::path where = reliability::fresh_directory("classroom-no-site");
  Started server(MODELTEST_SERVER_WITHOUT_SITE, where, {});
  EXPECT_EQ(server.port, 0) << "it served without a browser version";
  const reliability::ChildResult r = server.finish();
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("not built into this program"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("--site DIR"), std::string::npos) << r.output;
  // It refused before it touched the class's folder.
  EXPECT_TRUE(fs::is_empty(where)) << "it wrote in the folder before refusing";
  fs::remove_all(where);
}

TEST(EmbeddedGuide, TheGuideIsServedWithoutTheTeachersCode) {
  const std::vector<std::string> names = guide_files();
  ASSERT_FALSE(names.empty());
  ASSERT_NE(std::find(names.begin(), names.end(), "index.html"), names.end());
  ASSERT_TRUE(std::any_of(names.begin(), names.end(),
                          [](const std::string& n) { return fs::path(n).extension() == ".png"; }))
      << "the guide shows no picture";
  const fs::path where = reliability::fresh_directory("classroom-guide");
  fs::create_directories(where / "site");
  write_file(where / "site" / "index.html", "<!DOCTYPE html>");
  // The server without the browser version carries the guide as well.
  for (const std::string& program : {server_path, std::string(MODELTEST_SERVER_WITHOUT_SITE)}) {
    Started server(program, where, {"--site", (where / "site").string()});
    ASSERT_NE(server.port, 0) << program << ": " << server.printed;
    Client client = server.client();

    // /help leads to /help/, where the page's pictures are beside it.
    const Result bare = client.Get("/help");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->status, 301);
    EXPECT_EQ(bare->get_header_value("Location"), "/help/");

    std::vector<std::pair<std::string, std::string>> table = {{"/help/", "index.html"}};
    for (const std::string& name : names) table.push_back({"/help/" + name, name});
    for (const auto& [path, name] : table) {
      const Result r = client.Get(path);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, 200) << path;
      const std::string extension = fs::path(name).extension().string();
      const std::string type = extension == ".html"  ? "text/html; charset=utf-8"
                               : extension == ".png" ? "image/png"
                                                     : "(a type for " + extension + ")";
      EXPECT_EQ(r->get_header_value("Content-Type"), type) << path;
      EXPECT_TRUE(r->body == read_file(guide_dir / name))
          << path << ": " << r->body.size() << " bytes, the file has " << fs::file_size(guide_dir / name);
      // The guide runs no script, whatever it holds.
      const std::string policy = r->get_header_value("Content-Security-Policy");
      EXPECT_NE(policy.find("default-src 'none'"), std::string::npos) << path << ": " << policy;
      EXPECT_EQ(policy.find("script-src"), std::string::npos) << path << ": " << policy;
    }
    // Names that are not the guide's own files.
    for (const char* path : {"/help/nothing.png", "/help/../zachet", "/help/%2e%2e/zachet", "/help/index.html/",
                             "/help//index.html", "/help/files.cmake", "/helpindex.html"}) {
      const Result r = client.Get(path);
      ASSERT_TRUE(r) << path;
      EXPECT_EQ(r->status, 404) << path;
    }
  }
  fs::remove_all(where);
}

}  // namespace
}  // namespace classroom_test
