// The desktop program's tables of a class (modeltest --tables FILE): the
// same CSV and workbook the classroom server's downloads give for the same
// records, from the server's folder and from a kept run; the reasons it
// stops with, and its strict arguments.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "classroom/stores/class_log.hpp"
#include "classroom/classes/class_summary.hpp"
#include "console/cp866.hpp"
#include "support/program_run.hpp"
#include "support/tables_reading.hpp"

namespace fs = std::filesystem;
using namespace tables_reading;

namespace {

std::string cp(std::string_view utf8) {
  std::string out;
  EXPECT_TRUE(cp866::to_cp866(utf8, out)) << utf8;
  return out;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

struct Ran {
  int status = -1;
  std::string out, err;
};

// The real program in `dir` with these arguments, without a display. One
// that opened a window after all (a roster taken for the tables) waits for
// a key: it is ended after a while and its status is then 124.
Ran program(const fs::path& dir, const std::string& args) {
  const std::string out = (dir / "stdout.txt").string(), err = (dir / "stderr.txt").string();
  const std::string command = "cd " + quoted(dir.string()) +
                              " && env DISPLAY= WAYLAND_DISPLAY= timeout -k 5 20 " MODELTEST_PROGRAM " " + args +
                              " </dev/null >" + quoted(out) + " 2>" + quoted(err);
  const int status = std::system(command.c_str());
  Ran r;
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  r.out = read(out);
  r.err = read(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

classroom::SentResult result(int n, const std::string& cp866_name, int right, int focus) {
  classroom::SentResult r;
  r.id = "00000000-0000-4000-8000-00000000000" + std::to_string(n);
  r.name = cp866_name;
  r.name.resize(12, ' ');
  for (int q = 0; q < 16; ++q)
    r.rows[q] = static_cast<std::uint8_t>(q < right ? e2e::right_options[q] : e2e::right_options[q] % 4 + 1);
  r.focus_lost = focus;
  return r;
}

class Tables : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("modeltest-tables-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // A class of four on the server: Cyrillic names, a quote, a name a
  // spreadsheet would take for a formula, focus counts; the server's
  // downloads of it.
  void a_class() {
    classroom::ClassLog log(dir_, false);
    const std::string names[] = {cp("Анна"), cp("Борис Петров"), "Sid\"s", "=1+2"};
    for (int n = 0; n < 4; ++n)
      ASSERT_TRUE(log.add(result(n + 1, names[n], 16 - 3 * n, n * 2), "2025-03-04T09:1" + std::to_string(n) + ":00"));
    csv_ = classroom::class_csv(log.entries());
    xlsx_ = classroom::class_xlsx(log.entries());
  }

  // The program's tables of `file` (below the folder) are the downloads.
  void tables_are_the_downloads(const std::string& file) {
    const Ran r = program(dir_, "--tables " + quoted(file));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, file + ".csv\n" + file + ".xlsx\n");
    const std::string csv = read(dir_ / (file + ".csv"));
    EXPECT_EQ(csv, csv_);
    ASSERT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
    const auto rows = parse_csv(csv.substr(3));
    ASSERT_EQ(rows.size(), 1u + 4 + 1 + 1 + 16);
    EXPECT_EQ(rows[2][1], "Борис Петров");
    EXPECT_EQ(rows[2][4], "2025-03-04 09:11:00");
    EXPECT_EQ(rows[3][1], "Sid's");  // a quote is stored as an apostrophe
    EXPECT_EQ(rows[4][1], "'=1+2");
    EXPECT_EQ(rows[4][5], "6");

    // The workbook: every part as the server's but its time of making.
    auto mine = unzip(read(dir_ / (file + ".xlsx")));
    auto theirs = unzip(xlsx_);
    ASSERT_TRUE(mine.count("docProps/core.xml"));
    mine.erase("docProps/core.xml");
    theirs.erase("docProps/core.xml");
    EXPECT_EQ(mine, theirs);
    const auto students = cells_of(mine["xl/worksheets/sheet1.xml"], mine["xl/sharedStrings.xml"]);
    EXPECT_EQ(students.at("B2"), "Анна");
    EXPECT_EQ(students.at("F5"), "6");
    const auto questions = cells_of(mine["xl/worksheets/sheet2.xml"], mine["xl/sharedStrings.xml"]);
    EXPECT_EQ(sheet_row(questions, 17, 5), (std::vector<std::string>{"16", "1", "3", "4", "3"}));
  }

  fs::path dir_;
  std::string csv_, xlsx_;
};

TEST_F(Tables, TheServersFolderAndItsKeptRunGiveTheServersDownloads) {
  a_class();
  tables_are_the_downloads("zachet");
  fs::remove(dir_ / "zachet.csv");
  fs::remove(dir_ / "zachet.xlsx");

  // The next class keeps this one in zachet-runs.
  classroom::ClassLog next(dir_, false);
  ASSERT_FALSE(next.kept_copy().empty());
  tables_are_the_downloads(fs::relative(next.kept_copy(), dir_).string());
}

TEST_F(Tables, ARunOfTheDesktopProgramHasItsRowsWithoutTheServersColumns) {
  std::ofstream(dir_ / "zachet", std::ios::binary)
      << "\"" << cp("ИВАНОВ      ") << "\",4,\"+++++++++++++---\"\r\n";
  const Ran r = program(dir_, "--tables zachet");
  ASSERT_EQ(r.status, 0) << r.err;
  const auto rows = parse_csv(read(dir_ / "zachet.csv").substr(3));
  ASSERT_EQ(rows.size(), 1u + 1 + 1 + 1 + 16);
  std::vector<std::string> ivanov = {"1", "ИВАНОВ", "4", "\u2060+++++++++++++---", "", ""};
  ivanov.resize(22, "");
  EXPECT_EQ(rows[1], ivanov);
  EXPECT_EQ(rows[4], (std::vector<std::string>{"1", "1", "2", "", "0"}));
  EXPECT_EQ(rows[19], (std::vector<std::string>{"16", "0", "3", "", "0"}));
  EXPECT_TRUE(fs::exists(dir_ / "zachet.xlsx"));
}

// Every failure: status 1, the reason on stderr, no window, and no table
// left half made.
TEST_F(Tables, WhatCannotBeReadOrWrittenStopsWithTheReason) {
  std::ofstream(dir_ / "cut", std::ios::binary) << "\"" << cp("АННА        ") << "\",5,\"+++";
  std::ofstream(dir_ / "blocked", std::ios::binary) << "";
  fs::create_directory(dir_ / "blocked.csv");
  fs::create_directory(dir_ / "folder");
  struct Case {
    std::string file, line;
  };
  const Case cases[] = {
      {"missing", "modeltest: missing: No such file or directory\n"},
      {"folder", "modeltest: folder: Is a directory\n"},
      {"cut", "modeltest: cut: the last record is cut short\n"},
      {"blocked", "modeltest: blocked.csv: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const Ran r = program(dir_, "--tables " + c.file);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.line);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_ / (c.file + ".xlsx")));
    if (c.file != "blocked") {
      EXPECT_FALSE(fs::exists(dir_ / (c.file + ".csv")));
    }
  }
}

TEST_F(Tables, OnlyOneFileAfterRosterOrTablesIsTaken) {
  std::ofstream(dir_ / "zachet", std::ios::binary) << "";
  const std::string usage = "usage: modeltest [--menu | --roster FILE | --tables FILE]\n";
  struct Case {
    std::string args, line;
  };
  const Case cases[] = {
      {"--tables", "modeltest: --tables needs one results file\n"},
      {"--roster", "modeltest: --roster needs one results file\n"},
      {"--tables ''", "modeltest: --tables needs one results file\n"},
      {"--tables --menu", "modeltest: --tables needs one results file\n"},
      {"--tables zachet zachet", "modeltest: unknown argument 'zachet'\n"},
      {"--roster zachet --menu", "modeltest: unknown argument '--menu'\n"},
      {"--menu --roster zachet", "modeltest: unknown argument '--roster'\n"},
      {"zachet", "modeltest: unknown argument 'zachet'\n"},
      {"--table zachet", "modeltest: unknown argument '--table'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran r = program(dir_, c.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.line + usage);
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

}  // namespace
