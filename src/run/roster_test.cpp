/*
 * Checks the roster by writing a log of made-up records, running show_roster under a scripted
 * keyboard and comparing the shots taken on the way. write_log and run_roster each make their own
 * store, and the two meet in the log in the current directory, so the log has to be written first.
 * The fixture therefore moves each test into a directory of its own. The expected rows are rebuilt
 * from the records write_log returns, and the record counts are chosen around the page size of 14.
 */
#include "run/roster.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "console/cp866.hpp"
#include "console/screen.hpp"
#include "platform/headless/headless.hpp"
#include "results/file_store.hpp"
#include "support/screen_probe.hpp"

using namespace console;
using namespace panels;
using namespace run;

namespace {

struct Record {
  std::string name;  // 12 CP866 characters
  float grade;
  std::string trail;
};

// "УЧЕНИК 07    " style names, grades 2..4 in turn, trails that tell the
// records apart.
Record record_number(int k) {
  // The zero keeps the number at two digits up to 99, so that 7 gives a name of 9 characters,
  // which the resize pads to the full 12.
  std::string name = std::string("УЧЕНИК "_cp) + (k < 10 ? "0" : "") + std::to_string(k);
  name.resize(12, ' ');
  std::string trail(16, '+');
  // Position i shows bit i % 5 of k, "-" for a set bit: k = 7 gives "---++---++---++-".
  // Neighbouring records thus differ in the trail as well as in the name.
  for (int i = 0; i < 16; ++i)
    if ((k >> (i % 5)) & 1) trail[i] = '-';
  return {name, static_cast<float>(2 + k % 3), trail};
}

// What a record's row shows from column 23.
std::string row_text(const Record& r) {
  // The pieces are 12 + 8 + 3 + 16 = 39 characters, which fill columns 23 to 61. The grade goes
  // through int because to_string of a float would add decimals.
  return r.name + std::string(8, ' ') + " " + std::to_string(static_cast<int>(r.grade)) + " " + r.trail;
}

// In CP866 a character is one byte, so size() of this line is also its width in columns, which the
// centring sums in the tests rely on.
std::string page_line(int page, int pages) {
  return std::string("Страница "_cp) + std::to_string(page) + std::string(" из "_cp) + std::to_string(pages) +
         std::string("   PgDn - дальше, PgUp - назад"_cp);
}

class RosterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's logs;
    // remove_all clears what an earlier process with the same id may have left.
    dir_ = std::filesystem::temp_directory_path() / ("modeltest-roster-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    // Leaves the directory before deleting it, so that the process is never left standing in a
    // removed one.
    std::filesystem::current_path(old_);
    std::filesystem::remove_all(dir_);
  }

  // Follows the order of run_turns: start_run, one append per student, end_run. The records come
  // back in log order, so records[0] is number 1. The answers stay empty, as no check here looks
  // at them.
  std::vector<Record> write_log(int n) {
    std::vector<Record> records;
    results::FileStore store;
    store.start_run();
    for (int k = 1; k <= n; ++k) {
      records.push_back(record_number(k));
      store.append({records.back().name, records.back().grade, records.back().trail, {}});
    }
    store.end_run();
    return records;
  }

  // Starts from the mode and colours that next_student_wanted leaves before the real program shows
  // the roster. The store is made inside the scripted run, so the records shown have been read
  // back from the log.
  headless::RunResult run_roster(const std::string& script) {
    return headless::run(script, [] {
      set_screen_mode(ScreenMode::ega_640x350);
      set_colors(15, 1);
      results::FileStore store;
      show_roster(store);
    });
  }

  std::filesystem::path dir_, old_;
};

void expect_frame_and_panel(const headless::Shot& s) {
  // Both panels have the same build: corners of index 4, and a bevel that is light (15) at the top
  // and left and dark (8) at the right and bottom.
  for (const BevelPanel* p : {&ScreenFrame, &RosterPanel}) {
    EXPECT_EQ(s.index(p->outer_from.x, p->outer_from.y), 4);
    EXPECT_EQ(s.index(p->outer_to.x, p->outer_to.y), 4);
    EXPECT_EQ(s.index(p->inner_from.x, p->inner_from.y), 4);
    EXPECT_EQ(s.index(p->inner_to.x, p->inner_to.y), 4);
    EXPECT_EQ(s.index(p->seed_top.x, p->seed_top.y), 15);
    EXPECT_EQ(s.index(p->seed_left.x, p->seed_left.y), 15);
    EXPECT_EQ(s.index(p->seed_right.x, p->seed_right.y), 8);
    EXPECT_EQ(s.index(p->seed_bottom.x, p->seed_bottom.y), 8);
  }
  // No text covers the roster panel's edges: its inner rectangle is whole.
  int broken = 0;
  // Each comparison adds 1 for a wrong pixel, so a damaged edge gives one failure with a count
  // instead of hundreds of messages.
  for (int x = 150; x <= 590; ++x) broken += (s.index(x, 50) != 4) + (s.index(x, 320) != 4);
  for (int y = 50; y <= 320; ++y) broken += (s.index(150, y) != 4) + (s.index(590, y) != 4);
  EXPECT_EQ(broken, 0);
  // The insides keep index 0, which shows light grey.
  EXPECT_EQ(s.index(100, 200), 0);
  EXPECT_EQ(s.index(155, 100), 0);
  EXPECT_EQ(s.palette[0], s.palette[7]);
}

// Rows 6..19 of the panel show these records from row 6 on and blanks below.
void expect_rows(const headless::Shot& s, const std::vector<Record>& records, std::size_t first, std::size_t count) {
  // Walks all 14 rows even for a short page, so rows left over from a fuller page are caught. For
  // page 2 of 15 records, first = 14 and count = 1: row 6 must show records[14] and rows 7 to 19
  // must be blank. The caller keeps first + count within records.
  for (int i = 0; i < RosterPageSize; ++i) {
    const int row = 6 + i;
    SCOPED_TRACE("row " + std::to_string(row));
    if (static_cast<std::size_t>(i) < count) {
      EXPECT_TRUE(probe::shows(s, row, 23, row_text(records[first + i]), 5));
    } else {
      // Blank rows are checked over the panel's whole text width, columns 20 to 73, not just where
      // a record would stand.
      EXPECT_TRUE(probe::shows(s, row, 20, std::string(54, ' ')));
    }
  }
}

void expect_heading_and_closing(const headless::Shot& s) {
  EXPECT_TRUE(probe::shows(s, 5, 23, "           ЗАЧЕТНАЯ РАБОТА"_cp, 1));
  EXPECT_TRUE(probe::shows(s, 20, 30, "Пригласи преподавателя"_cp, 5));
}

TEST_F(RosterTest, OneRecordOnRowSixAndOnlyTheCapitalLetterEnds) {
  const std::vector<Record> records = write_log(1);
  // The small "щ", Enter, PgDn and "Ю" must all be ignored: the shot "still" is taken after them
  // and has to equal the first one. "Ю" matters because it is the key that next_student_wanted
  // waits for just before.
  const headless::RunResult r = run_roster("shot roster\ntype щ\nkey Enter\nkey PgDn\ntype Ю\nshot still\ntype Щ\n");
  EXPECT_EQ(r.status, 0) << r.message;
  EXPECT_TRUE(headless::script_done());
  const headless::Shot& s = headless::shot("roster");
  expect_frame_and_panel(s);
  expect_heading_and_closing(s);
  expect_rows(s, records, 0, 1);
  // The name from column 23, the mark in columns 43 to 45, the trail from 46.
  EXPECT_TRUE(probe::shows(s, 6, 23, records[0].name, 5));
  EXPECT_TRUE(probe::shows(s, 6, 35, std::string(8, ' ')));
  EXPECT_TRUE(probe::shows(s, 6, 43, " 3 ", 5));
  EXPECT_TRUE(probe::shows(s, 6, 46, records[0].trail, 5));
  // A roster of one page has no page line.
  EXPECT_TRUE(probe::shows(s, 22, 20, std::string(54, ' ')));
  EXPECT_EQ(s.pixels, headless::shot("still").pixels);
  // "Щ" cleared the screen.
  const Canvas c = screen_canvas();
  EXPECT_EQ(std::count(c.pixels, c.pixels + 640 * 350, 0), 640 * 350);
}

TEST_F(RosterTest, AnEmptyLogShowsThePanelsTheHeadingAndTheClosingTextOnly) {
  write_log(0);
  const headless::RunResult r = run_roster("shot roster\ntype Щ\n");
  EXPECT_EQ(r.status, 0) << r.message;
  const headless::Shot& s = headless::shot("roster");
  expect_frame_and_panel(s);
  expect_heading_and_closing(s);
  expect_rows(s, {}, 0, 0);
}

TEST_F(RosterTest, FourteenRecordsFillRowsSixToNineteenOnOnePage) {
  const std::vector<Record> records = write_log(14);
  const headless::RunResult r = run_roster("shot roster\nkey PgDn\nshot after_pgdn\ntype Щ\n");
  EXPECT_EQ(r.status, 0) << r.message;
  const headless::Shot& s = headless::shot("roster");
  expect_frame_and_panel(s);
  expect_heading_and_closing(s);
  expect_rows(s, records, 0, 14);
  EXPECT_TRUE(probe::shows(s, 22, 20, std::string(54, ' ')));
  EXPECT_EQ(s.pixels, headless::shot("after_pgdn").pixels);
}

TEST_F(RosterTest, FifteenRecordsComeInTwoPagesThatPgDnAndPgUpTurn) {
  const std::vector<Record> records = write_log(15);
  const headless::RunResult r = run_roster(
      "shot page1\nkey PgUp\nshot page1_again\nkey PgDn\nshot page2\nkey PgDn\nshot page2_again\n"
      "key PgUp\nshot back\ntype Щ\n");
  EXPECT_EQ(r.status, 0) << r.message;
  const headless::Shot& p1 = headless::shot("page1");
  const headless::Shot& p2 = headless::shot("page2");
  for (const headless::Shot* s : {&p1, &p2}) {
    expect_frame_and_panel(*s);
    expect_heading_and_closing(*s);
  }
  expect_rows(p1, records, 0, 14);
  expect_rows(p2, records, 14, 1);
  const std::string line1 = page_line(1, 2);
  // The line has 45 characters, so it starts at 20 + (54 - 45) / 2 = 24 and ends at column 68.
  // Both page numbers have one digit, so the column serves page 2 as well.
  const int column = 20 + (54 - static_cast<int>(line1.size())) / 2;
  EXPECT_TRUE(probe::shows(p1, 22, column, line1, 1));
  EXPECT_TRUE(probe::shows(p2, 22, column, page_line(2, 2), 1));
  EXPECT_GE(column, 20);
  EXPECT_LE(column + static_cast<int>(line1.size()) - 1, 73);
  // Turning past either end does nothing; turning back restores page 1.
  EXPECT_EQ(p1.pixels, headless::shot("page1_again").pixels);
  EXPECT_EQ(p2.pixels, headless::shot("page2_again").pixels);
  EXPECT_EQ(p1.pixels, headless::shot("back").pixels);
}

TEST_F(RosterTest, TheExitKeyEndsTheProgramFromALaterPage) {
  write_log(29);
  const headless::RunResult r = run_roster("key PgDn\nkey PgDn\nshot page3\ntype Щ\n");
  EXPECT_EQ(r.status, 0) << r.message;
  // 29 records make pages of 14, 14 and 1, so two PgDn reach the last one.
  EXPECT_TRUE(probe::shows(headless::shot("page3"), 22, 24, page_line(3, 3), 1));
  EXPECT_TRUE(headless::script_done());
}

// Every page of rosters just at and just past whole pages: the page line
// counts the pages right, each page holds its records, and PgDn on the last
// page stays there (no empty page after a full one).
TEST_F(RosterTest, PagesAtAndJustPastWholePages) {
  const struct {
    int records, pages;
  } cases[] = {{14, 1}, {15, 2}, {28, 2}, {29, 3}, {42, 3}};
  // The cases share one directory, so the page counts also require each write_log to replace the
  // log before it: 14 and 15 records together would make 3 pages.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.records) + " records");
    const std::vector<Record> records = write_log(c.records);
    // A shot of every page, and one more PgDn than there are pages.
    std::string script = "shot page1\n";
    // The last round presses PgDn on the last page: with 2 pages, the shot "page3" is really page
    // 2 again.
    for (int k = 2; k <= c.pages + 1; ++k) script += "key PgDn\nshot page" + std::to_string(k) + "\n";
    script += "type Щ\n";
    const headless::RunResult r = run_roster(script);
    ASSERT_EQ(r.status, 0) << r.message;
    for (int k = 1; k <= c.pages; ++k) {
      SCOPED_TRACE("page " + std::to_string(k));
      const headless::Shot& s = headless::shot("page" + std::to_string(k));
      const std::size_t first = static_cast<std::size_t>(k - 1) * RosterPageSize;
      // A full page takes 14 and the last one what is left: for 29 records and k = 3, first is 28
      // and one record remains. k stops at c.pages, so the unsigned subtraction cannot wrap.
      expect_rows(s, records, first, std::min<std::size_t>(RosterPageSize, records.size() - first));
      if (c.pages == 1) {
        EXPECT_TRUE(probe::shows(s, 22, 20, std::string(54, ' ')));
      } else {
        const std::string line = page_line(k, c.pages);
        EXPECT_TRUE(probe::shows(s, 22, 20 + (54 - static_cast<int>(line.size())) / 2, line, 1));
      }
    }
    const std::string last = "page" + std::to_string(c.pages);
    EXPECT_EQ(headless::shot("page" + std::to_string(c.pages + 1)).pixels, headless::shot(last).pixels);
  }
}

}  // namespace
