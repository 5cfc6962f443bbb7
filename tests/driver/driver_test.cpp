// The script driver as a user runs it: a separate process, its exit status,
// its messages and the files it writes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/program_run.hpp"

namespace fs = std::filesystem;

namespace {

struct DriverRun {
  int status = -1;
  std::string output;  // stderr and stdout together
};

class Driver : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("driver-test-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  DriverRun run(const std::string& script, const std::string& extra_args = "") {
    {
      std::ofstream(dir / "script.txt", std::ios::binary) << script;
    }
    const std::string cmd = "cd '" + dir.string() + "' && '" MODELTEST_BINARY_DIR "/modeltest-script' script.txt " +
                            extra_args + " 2>&1 </dev/null";
    DriverRun r;
    FILE* p = ::popen(cmd.c_str(), "r");
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) r.output.append(buf, n);
    const int st = ::pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
  }

  std::string file(const std::string& name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path dir;
};

TEST_F(Driver, MalformedScriptIsReportedWithItsLineAndStatus2) {
  const DriverRun r = run("key Enter\nkey Sideways\n");
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.output.find("line 2"), std::string::npos) << r.output;
  EXPECT_FALSE(fs::exists(dir / "zachet")) << "a bad script must not start the program";
}

TEST_F(Driver, ScriptEndingWhileTheProgramWaitsGivesStatus3) {
  const DriverRun r = run("# nothing typed\n");
  EXPECT_EQ(r.status, 3);
  EXPECT_NE(r.output.find("script ended while the program waits"), std::string::npos) << r.output;
  // The program had started: the empty results file is there.
  EXPECT_TRUE(fs::exists(dir / "zachet"));
  EXPECT_EQ(fs::file_size(dir / "zachet"), 0u);
}

TEST_F(Driver, UsageErrorsGiveStatus2) {
  const std::string cmd = "'" MODELTEST_BINARY_DIR "/modeltest-script' >/dev/null 2>&1";
  const int st = std::system(cmd.c_str());
  EXPECT_EQ(WEXITSTATUS(st), 2);
}

TEST_F(Driver, WholeRunEndsWithTheProgramsStatusAndWritesShotsAndTrace) {
  const std::string script = e2e::read_script("full_turn.txt");
  fs::create_directories(dir / "shots");
  const DriverRun r = run(script, "--shots shots --trace trace.txt");
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(file("zachet").size() % 37, 0u);
  EXPECT_FALSE(file("zachet").empty());
  std::size_t pngs = 0;
  for (const auto& e : fs::directory_iterator(dir / "shots")) pngs += e.path().extension() == ".png";
  EXPECT_GT(pngs, 0u);
  EXPECT_TRUE(fs::exists(dir / "trace.txt"));
}

// A shot that cannot be written ends the run with status 1 and a message
// that names the file, whoever runs the driver (so no cases that only
// permissions make fail: root writes anywhere).
TEST_F(Driver, AShotThatCannotBeWrittenFailsTheRunAndNamesThePath) {
  { std::ofstream(dir / "a-file") << "in the way"; }
  const struct {
    const char* shots;  // the --shots directory
    const char* why;
  } cases[] = {{"missing", "the directory does not exist"}, {"a-file", "a file stands where the directory should"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const DriverRun r = run("shot name\ntype x\nkey Enter\n", std::string("--shots ") + c.shots);
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find(std::string(c.shots) + "/name.png"), std::string::npos) << r.output;
  }
}

}  // namespace
