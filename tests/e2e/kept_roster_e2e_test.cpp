// The roster of an earlier class (modeltest --roster FILE, and the script
// driver's --roster): the same screens the class's own run ended with, from
// its kept copy, and nothing written; a file that cannot be read or is no
// results file shows the failure screen.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "console/cp866.hpp"
#include "platform/headless/headless.hpp"
#include "results/file_store.hpp"
#include "run/failure_screen.hpp"
#include "run/run_program.hpp"
#include "support/program_run.hpp"
#include "support/screen_probe.hpp"

namespace fs = std::filesystem;

namespace {

std::string cp(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866(utf8, out)) << utf8;
  return out;
}

// Student k answers the first `right` questions right, for the marks 4, 3
// and 2 in turn, and names of their own.
std::string turn_script(int k, bool another) {
  const int right = k % 3 == 0 ? 13 : k % 3 == 1 ? 10 : 5;
  int options[16];
  for (int q = 0; q < 16; ++q) {
    const int r = e2e::right_options[q];
    options[q] = q < right ? r : (r == 1 ? 2 : 1);
  }
  std::string script = "type УЧЕНИК " + std::string(k < 10 ? "0" : "") + std::to_string(k) +
                       "\nkey Enter\nkey Space\nkey Space\nkey Space\n";
  script += e2e::answer_lines(options);
  script += "type Ю\ntype " + std::string(another ? "Д" : "Н") + "\nkey Enter\n";
  return script;
}

// The pages of a roster: shots "NAME1".."NAME3", turned forward, then back
// to the first, then "Щ".
std::string pages_script(const std::string& name) {
  return "shot " + name + "1\nkey PgDn\nshot " + name + "2\nkey PgDn\nshot " + name + "3\nkey PgDn\nshot " + name +
         "3_again\nkey PgUp\nkey PgUp\nshot " + name + "1_again\ntype Щ\n";
}

void a_run() {
  results::FileStore store;
  run::run_program(store);
}

std::string roster_file;
void kept_roster() {
  results::FileStore store(roster_file);
  run::show_kept_roster(store, roster_file);
}

// Every entry below the folder: its kind, size, bytes and time of change.
std::map<std::string, std::string> listing(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    std::ostringstream what;
    what << (entry.is_directory() ? "folder " : "file ")
         << entry.last_write_time().time_since_epoch().count();
    if (entry.is_regular_file()) {
      std::ifstream in(entry.path(), std::ios::binary);
      what << " " << in.rdbuf();
    }
    out[fs::relative(entry.path(), dir).string()] = what.str();
  }
  return out;
}

class KeptRoster : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("modeltest-kept-roster-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    old_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path dir_, old_;
};

TEST_F(KeptRoster, AClassOfThirtyShowsTheSameThreePagesFromItsKeptCopyAndNothingIsWritten) {
  constexpr int class_size = 30;
  std::string script;
  for (int k = 1; k <= class_size; ++k) script += turn_script(k, k < class_size);
  const headless::RunResult run = headless::run(script + pages_script("run"), a_run);
  ASSERT_EQ(run.status, 0) << run.message;
  ASSERT_TRUE(headless::script_done());
  std::map<std::string, headless::Shot> run_pages;
  for (const char* name : {"run1", "run2", "run3"}) run_pages[name] = headless::shot(name);

  // The next start keeps the class in zachet-runs.
  std::string kept;
  {
    results::FileStore next;
    next.start_run();
    kept = next.kept_copy();
  }
  ASSERT_FALSE(kept.empty());
  roster_file = fs::relative(kept, dir_).string();
  ASSERT_EQ(roster_file.rfind("zachet-runs/zachet-", 0), 0u) << roster_file;

  const auto before = listing(dir_);
  const headless::RunResult shown = headless::run(pages_script("kept"), kept_roster);
  EXPECT_EQ(shown.status, 0) << shown.message;
  EXPECT_TRUE(headless::script_done());
  for (int page = 1; page <= 3; ++page) {
    SCOPED_TRACE("page " + std::to_string(page));
    const headless::Shot& expected = run_pages["run" + std::to_string(page)];
    const headless::Shot& seen = headless::shot("kept" + std::to_string(page));
    EXPECT_TRUE(seen.pixels == expected.pixels) << probe::save_for_inspection(seen, "kept_roster_page");
    EXPECT_EQ(seen.palette, expected.palette);
  }
  // Past the last page and back to the first: the pages do not change.
  EXPECT_TRUE(headless::shot("kept3_again").pixels == run_pages["run3"].pixels);
  EXPECT_TRUE(headless::shot("kept1_again").pixels == run_pages["run1"].pixels);
  EXPECT_EQ(listing(dir_), before);
}

// The failure screen of the file as the program shows it for its zachet:
// the same picture, drawn from the failure that the program reports.
std::optional<results::StoreFailure> expected_failure;
std::string expected_place;
void draw_expected_failure() { run::show_failure_screen(*expected_failure, expected_place); }

TEST_F(KeptRoster, AFileThatCannotBeReadOrIsNoResultsFileShowsTheFailureAndWritesNothing) {
  fs::create_directory("zachet-runs");
  fs::create_directory("zachet-runs/zachet-20250101-090000");  // a folder in the file's place
  std::ofstream("cut") << "\"" << cp("АННА        ") << "\",5,\"++++";
  std::ofstream("zachet") << "\"" << cp("АННА        ") << "\",5,\"++++++++++++++++\"\r\n";
  struct Case {
    std::string file;
    std::string message;
    int error;
    results::StoreStep step;
  };
  const Case cases[] = {
      {"missing", "missing: No such file or directory", ENOENT, results::StoreStep::read},
      {"zachet-runs/zachet-20250101-090000", "zachet-runs/zachet-20250101-090000: Is a directory", EISDIR,
       results::StoreStep::read},
      {"cut", "cut: record cut short", results::log_cut_short, results::StoreStep::read},
      {"no-such-folder/zachet", "no-such-folder/zachet: No such file or directory", ENOENT,
       results::StoreStep::read},
  };
  const auto before = listing(dir_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    roster_file = c.file;
    const headless::RunResult r = headless::run("shot failure\nkey Space\n", kept_roster);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.message, c.message);
    EXPECT_TRUE(headless::script_done());
    const headless::Shot seen = headless::shot("failure");
    EXPECT_TRUE(probe::shows(seen, run::FailureFirstRow + 2, run::FailureFirstColumn,
                             cp("Файл результатов: ") + c.file));

    expected_failure.emplace(c.message, c.file, c.step, c.error);
    expected_place = fs::absolute(c.file).parent_path().string();
    ASSERT_EQ(headless::run("shot failure\nkey Space\n", draw_expected_failure).status, 0);
    EXPECT_TRUE(seen.pixels == headless::shot("failure").pixels) << probe::save_for_inspection(seen, "kept_failure");
    EXPECT_EQ(listing(dir_), before);
  }
}

}  // namespace
