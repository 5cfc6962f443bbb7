#include "classroom/stores/class_log.hpp"
#include "classroom/classes/folder_classes.hpp"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <thread>
#include <unordered_set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "console/cp866.hpp"
#include "support/program_run.hpp"

namespace classroom {
namespace {

namespace fs = std::filesystem;

struct ClassLogTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    char tmpl[] = "/tmp/modeltest-classlog-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
};

// A result whose first `right` answers are right, the others the next
// option round.
SentResult result(const std::string& id_tail, const std::string& name, int right, int focus = 0) {
  SentResult r;
  r.id = "00000000-0000-4000-8000-" + std::string(12 - id_tail.size(), '0') + id_tail;
  r.name = name + std::string(12 - name.size(), ' ');
  for (int q = 0; q < 16; ++q) r.rows[q] = static_cast<std::uint8_t>(q < right ? e2e::right_options[q] : e2e::right_options[q] % 4 + 1);
  r.focus_lost = focus;
  return r;
}

std::string record(const std::string& name, char grade, int right) {
  std::string trail = std::string(right, '+') + std::string(16 - right, '-');
  return "\"" + name + std::string(12 - name.size(), ' ') + "\"," + grade + ",\"" + trail + "\"\r\n";
}

TEST_F(ClassLogTest, WritesGradedRecordsAndAJournalAndRepeatsNothing) {
  ClassLog log(dir, false);
  const std::string petrov(std::string("Петров"_cp));
  EXPECT_TRUE(log.add(result("1", petrov, 16, 2), "2025-01-02T10:00:00"));
  EXPECT_TRUE(log.add(result("2", "Sid\"s", 12), "2025-01-02T10:00:01"));
  EXPECT_TRUE(log.add(result("3", "Zero", 8), "2025-01-02T10:00:02"));
  // The same identity again, even with other content, writes nothing.
  EXPECT_FALSE(log.add(result("1", "Forger", 0), "2025-01-02T10:00:03"));
  const std::string expected = record(petrov, '5', 16) + record("Sid's", '4', 12) + record("Zero", '2', 8);
  EXPECT_EQ(read(dir / "zachet"), expected);
  EXPECT_EQ(log.log_bytes(), expected);
  const std::string journal = read(dir / "zachet.journal");
  EXPECT_EQ(journal.substr(0, journal.find('\n')),
            "0 00000000-0000-4000-8000-000000000001 2025-01-02T10:00:00 2 2332423422132343 \"" + petrov +
                std::string(12 - petrov.size(), ' ') + "\"");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3);
  ASSERT_EQ(log.count(), 3u);
  EXPECT_EQ(log.entries()[1].name, "Sid's       ");
}

TEST_F(ClassLogTest, ANewClassKeepsThePreviousRunBeforeEmptying) {
  {
    ClassLog first(dir, false);
    first.add(result("1", "Anna", 15), "2025-01-02T10:00:00");
  }
  const std::string old_log = read(dir / "zachet");
  const std::string old_journal = read(dir / "zachet.journal");
  ClassLog second(dir, false);
  EXPECT_EQ(read(dir / "zachet"), "");
  EXPECT_EQ(read(dir / "zachet.journal"), "");
  ASSERT_FALSE(second.kept_copy().empty());
  EXPECT_EQ(second.kept_copy().parent_path(), dir / "zachet-runs");
  EXPECT_EQ(read(second.kept_copy()), old_log);
  EXPECT_EQ(read(second.kept_copy().string() + ".journal"), old_journal);
  EXPECT_EQ(second.count(), 0u);
}

TEST_F(ClassLogTest, EachStartKeepsItsOwnCopyAndAnEmptyLogNone) {
  for (const char* name : {"Anna", "Boris"}) {
    ClassLog log(dir, false);
    log.add(result("1", name, 15), "2025-01-02T10:00:00");
  }
  { ClassLog third(dir, false); }
  ClassLog fourth(dir, false);  // the third left an empty log
  EXPECT_TRUE(fourth.kept_copy().empty());
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir / "zachet-runs")) kept.push_back(read(e.path()));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(kept.size(), 6u);  // two logs, their journals and their run identities
  EXPECT_NE(std::find(kept.begin(), kept.end(), record("Anna", '5', 15)), kept.end());
  EXPECT_NE(std::find(kept.begin(), kept.end(), record("Boris", '5', 15)), kept.end());
}

TEST_F(ClassLogTest, EachFreshStartHasItsOwnRunIdentityAndAResumeKeepsIt) {
  std::string first_run;
  {
    ClassLog first(dir, false);
    first_run = first.run_identity();
    first.add(result("1", "Anna", 15), "2025-01-02T10:00:00");
  }
  EXPECT_EQ(first_run.size(), 22u);
  EXPECT_EQ(first_run.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(read(dir / "zachet.run"), first_run + "\n");
  {
    ClassLog resumed(dir, true);
    EXPECT_EQ(resumed.run_identity(), first_run);
    EXPECT_EQ(resumed.count(), 1u);
  }
  ClassLog second(dir, false);
  EXPECT_NE(second.run_identity(), first_run);
  EXPECT_EQ(read(dir / "zachet.run"), second.run_identity() + "\n");
  // The kept run keeps its identity beside it.
  ASSERT_FALSE(second.kept_copy().empty());
  EXPECT_EQ(read(second.kept_copy().string() + ".run"), first_run + "\n");
}

TEST_F(ClassLogTest, ASecondServerInTheFolderStopsBeforeTouchingIt) {
  ClassLog first(dir, false);
  first.add(result("1", "Anna", 15), "2025-01-02T10:00:00");
  for (const bool resume : {false, true}) {
    try {
      ClassLog second(dir, resume);
      ADD_FAILURE() << "a second log opened";
    } catch (const LogFailure& f) {
      EXPECT_STREQ(f.what(), "zachet: в этой папке уже запущена другая копия теста");
    }
  }
  EXPECT_EQ(read(dir / "zachet"), record("Anna", '5', 15));
}

TEST_F(ClassLogTest, AResumedClassKnowsItsResultsAndGoesOnNumbering) {
  std::string run;
  {
    ClassLog log(dir, false);
    run = log.run_identity();
    log.add(result("1", "Anna", 15, 1), "2025-01-02T10:00:00");
    log.add(result("2", "Boris", 9), "2025-01-02T10:00:01");
  }
  const std::string two = read(dir / "zachet");
  ClassLog log(dir, true);
  EXPECT_EQ(log.run_identity(), run);
  ASSERT_EQ(log.count(), 2u);
  EXPECT_EQ(log.entries()[0].focus_lost, 1);
  EXPECT_EQ(log.entries()[0].time, "2025-01-02T10:00:00");
  EXPECT_EQ(log.entries()[0].name, "Anna        ");
  EXPECT_EQ(log.entries()[1].grade, 3);
  EXPECT_EQ(log.entries()[1].trail, std::string(9, '+') + std::string(7, '-'));
  EXPECT_EQ(log.entries()[1].rows, result("2", "Boris", 9).rows);
  EXPECT_FALSE(log.add(result("1", "Anna", 15), "2025-01-02T10:01:00"));
  EXPECT_TRUE(log.add(result("3", "Clara", 0), "2025-01-02T10:01:01"));
  EXPECT_EQ(read(dir / "zachet"), two + record("Clara", '2', 0));
  const std::string journal = read(dir / "zachet.journal");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3);
  EXPECT_NE(journal.find("\n2 00000000-0000-4000-8000-000000000003 2025-01-02T10:01:01 0 "), std::string::npos);
}

// Every file of the folder, below it too, by its path, with its bytes.
std::map<std::string, std::string> folder_contents(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    std::stringstream s;
    if (e.is_regular_file()) s << in.rdbuf();
    files[fs::relative(e.path(), dir).string()] = s.str();
  }
  return files;
}

// The files of a class as three results leave them, and as the first two.
struct ThreeResults {
  std::string run, log2, journal2, log3, journal3;
};

ThreeResults three_results(const fs::path& dir) {
  ThreeResults t;
  ClassLog log(dir, false);
  t.run = log.run_identity();
  const auto read = [&](const char* name) {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  log.add(result("1", "Anna", 15, 1), "2025-01-02T10:00:00");
  log.add(result("2", "Boris", 9), "2025-01-02T10:00:01");
  t.log2 = read("zachet");
  t.journal2 = read("zachet.journal");
  log.add(result("3", "Clara", 12, 3), "2025-01-02T10:00:02");
  t.log3 = read("zachet");
  t.journal3 = read("zachet.journal");
  return t;
}

TEST_F(ClassLogTest, AResumePutsRightWhatAKillLeftAndKeepsEveryWrittenLine) {
  const ThreeResults t = three_results(dir);
  struct Case {
    const char* what;
    std::string log, journal;
    std::size_t count;  // results the resumed class holds
    std::string log_after, journal_after;
  } cases[] = {
      // A kill after the third result's journal line: its record is
      // written again from the line, so the page's resend finds it.
      {"the last record missing, its line whole", t.log2, t.journal3, 3, t.log3, t.journal3},
      {"the last record cut short, its line whole", t.log2 + t.log3.substr(74, 20), t.journal3, 3, t.log3, t.journal3},
      {"the last record cut short after its first byte", t.log2 + t.log3.substr(74, 1), t.journal3, 3, t.log3,
       t.journal3},
      // A kill while the line was written: the result was never written.
      {"the last line cut short", t.log2, t.journal2 + t.journal3.substr(t.journal2.size(), 30), 2, t.log2, t.journal2},
      // A write taken back in the journal but not yet in the log.
      {"a part of a record without its line", t.log2 + t.log3.substr(74, 10), t.journal2, 2, t.log2, t.journal2},
      {"nothing to put right", t.log3, t.journal3, 3, t.log3, t.journal3},
  };
  for (const Case& c : cases) {
    write(dir / "zachet", c.log);
    write(dir / "zachet.journal", c.journal);
    {
      ClassLog log(dir, true);
      EXPECT_EQ(log.count(), c.count) << c.what;
      EXPECT_EQ(log.run_identity(), t.run) << c.what;
      EXPECT_EQ(read(dir / "zachet"), c.log_after) << c.what;
      EXPECT_EQ(log.log_bytes(), c.log_after) << c.what;
      EXPECT_EQ(read(dir / "zachet.journal"), c.journal_after) << c.what;
      // The third result is known exactly when it is in the log.
      EXPECT_EQ(log.add(result("3", "Clara", 12, 3), "2025-01-02T10:05:00"), c.count == 2) << c.what;
      EXPECT_EQ(read(dir / "zachet"), t.log3) << c.what;
      if (c.count == 3) {
        EXPECT_EQ(log.entries()[2].name, "Clara       ") << c.what;
        EXPECT_EQ(log.entries()[2].grade, 4) << c.what;
        EXPECT_EQ(log.entries()[2].focus_lost, 3) << c.what;
      }
    }
    // What the resume wrote reads back as it is.
    ClassLog again(dir, true);
    EXPECT_EQ(again.count(), 3u) << c.what;
  }
}

TEST_F(ClassLogTest, AResumeWithoutAWholeIdentityGivesTheRunANewOne) {
  const ThreeResults t = three_results(dir);
  for (const std::string& run : {std::string(), t.run.substr(0, 5)}) {
    write(dir / "zachet.run", run);
    ClassLog log(dir, true);
    EXPECT_EQ(log.count(), 3u);
    EXPECT_EQ(log.run_identity().size(), 22u);
    EXPECT_NE(log.run_identity(), t.run);
    EXPECT_EQ(read(dir / "zachet.run"), log.run_identity() + "\n");
  }
}

TEST_F(ClassLogTest, ARefusedResumeChangesNoFile) {
  std::string log5, journal5;
  {
    ClassLog log(dir, false);
    const char* names[] = {"Anna", "Boris", "Clara", "Denis", "Eva"};
    for (int k = 0; k < 5; ++k) log.add(result(std::to_string(k + 1), names[k], 16 - 2 * k), "2025-01-02T10:00:0" + std::to_string(k));
    log5 = read(dir / "zachet");
    journal5 = read(dir / "zachet.journal");
  }
  ASSERT_EQ(log5.size(), 185u);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < journal5.size();) {
    const std::size_t end = journal5.find('\n', at);
    lines.push_back(journal5.substr(at, end + 1 - at));
    at = end + 1;
  }
  ASSERT_EQ(lines.size(), 5u);
  const auto joined = [](const std::vector<std::string>& l) {
    std::string s;
    for (const std::string& x : l) s += x;
    return s;
  };
  // Each line with its number one higher, as a renumbered journal has it.
  std::vector<std::string> renumbered = lines;
  for (std::size_t i = 0; i < renumbered.size(); ++i)
    renumbered[i] = std::to_string(i + 1) + renumbered[i].substr(renumbered[i].find(' '));
  std::vector<std::string> swapped = lines;
  std::swap(swapped[1], swapped[2]);
  std::vector<std::string> swapped_renumbered = swapped;
  for (std::size_t i = 0; i < 5; ++i)
    swapped_renumbered[i] = std::to_string(i) + swapped[i].substr(swapped[i].find(' '));
  std::vector<std::string> repeated = lines;
  repeated[3] = "3" + lines[1].substr(lines[1].find(' '));
  std::vector<std::string> other_rows = lines;
  other_rows[1].replace(other_rows[1].size() - 32, 16, "1111111111111111");
  std::vector<std::string> other_name = lines;
  other_name[1].replace(other_name[1].size() - 14, 5, "Boria");
  std::string one_byte_gone = log5;
  one_byte_gone.erase(37 + 5, 1);
  std::string bad_grade = log5;
  bad_grade[37 + 15] = '9';
  struct Case {
    const char* what;
    std::string log, journal, run;
    std::string message;
  } cases[] = {
      {"one byte deleted inside record 2", one_byte_gone, journal5, "", "zachet: record 2 is not one of this program's records"},
      {"a record without a journal line", log5, joined({lines[0], lines[1], lines[2], lines[3]}), "",
       "zachet.journal: 1 records of zachet have no journal line; start a new class instead"},
      {"a renumbered journal", log5, joined(renumbered), "", "zachet.journal: строка 1 повреждена"},
      {"two lines swapped", log5, joined(swapped), "", "zachet.journal: строка 2 повреждена"},
      {"two lines swapped and numbered again", log5, joined(swapped_renumbered), "",
       "zachet.journal: line 2 does not match record 2 of zachet"},
      {"a line repeating an earlier result", log5, joined(repeated), "",
       "zachet.journal: line 4 repeats the result of an earlier line"},
      {"journal rows that do not give the record's trail", log5, joined(other_rows), "",
       "zachet.journal: line 2 does not match record 2 of zachet"},
      {"a journal line with another name than its record", log5, joined(other_name), "",
       "zachet.journal: line 2 does not match record 2 of zachet"},
      {"a record with a mark that is none", bad_grade, journal5, "", "zachet: record 2 is not one of this program's records"},
      {"a part of a record that is not its line's", log5.substr(0, 148) + "\"Zed", journal5, "",
       "zachet: record 5 is not one of this program's records"},
      {"a damaged identity", log5, journal5, "not an identity!\n", "zachet.run: not a run's identity"},
      {"an identity that is too long", log5, journal5, std::string(23, 'a') + "\n", "zachet.run: not a run's identity"},
  };
  for (const Case& c : cases) {
    write(dir / "zachet", c.log);
    write(dir / "zachet.journal", c.journal);
    if (!c.run.empty()) write(dir / "zachet.run", c.run);
    const auto before = folder_contents(dir);
    try {
      ClassLog resumed(dir, true);
      ADD_FAILURE() << c.what << ": resumed";
    } catch (const LogFailure& f) {
      EXPECT_EQ(std::string(f.what()), c.message) << c.what;
    }
    EXPECT_EQ(folder_contents(dir), before) << c.what;
  }
}

TEST_F(ClassLogTest, AWriteThatFailsPartWayLeavesBothFilesAsTheyWere) {
  ClassLog log(dir, false);
  log.add(result("1", "Anna", 15), "2025-01-02T10:00:00");
  const std::string log1 = read(dir / "zachet");
  const std::string journal1 = read(dir / "zachet.journal");
  // Files may grow only 10 bytes more: the next journal line is cut off
  // there (a write that does part of its work), and then refused.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit tight = old;
  tight.rlim_cur = journal1.size() + 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
  std::string failure;
  try {
    log.add(result("2", "Boris", 9), "2025-01-02T10:00:01");
  } catch (const LogFailure& f) {
    failure = f.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(failure, std::string("zachet.journal: ") + std::strerror(EFBIG));
  EXPECT_EQ(read(dir / "zachet"), log1);
  EXPECT_EQ(read(dir / "zachet.journal"), journal1);
  EXPECT_EQ(log.count(), 1u);
  // The page sends it again, and now it is written, once.
  EXPECT_TRUE(log.add(result("2", "Boris", 9), "2025-01-02T10:00:02"));
  EXPECT_EQ(read(dir / "zachet"), log1 + record("Boris", '3', 9));
  const std::string journal = read(dir / "zachet.journal");
  EXPECT_EQ(journal.substr(0, journal1.size()), journal1);
  EXPECT_EQ(journal.substr(journal1.size(), 2), "1 ");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 2);
}

}  // namespace
}  // namespace classroom

namespace classroom {
namespace {

// A start from the menu goes on with the class when it was not ended and
// its files were written less than 40 minutes before; the files' times are
// set here, as a class left that long ago has them.
TEST_F(ClassLogTest, TheMenuGoesOnWithAClassLeftLessThanFortyMinutesAgoAndNotEnded) {
  using std::chrono::minutes;
  struct Case {
    const char* what;
    bool made = true;      // a class was held in the folder
    bool result = true;    // and a result came
    minutes ago{0};        // since its files were last written
    const char* ended = "";  // "run": ended; "other": a mark naming another run
    bool goes_on;
  } cases[] = {
      {"just now", true, true, minutes(0), "", true},
      {"39 minutes ago", true, true, minutes(39), "", true},
      {"41 minutes ago", true, true, minutes(41), "", false},
      {"a day ago", true, true, minutes(24 * 60), "", false},
      {"no result yet, 5 minutes ago", true, false, minutes(5), "", true},
      {"no result yet, 50 minutes ago", true, false, minutes(50), "", false},
      {"ended 1 minute ago", true, true, minutes(1), "run", false},
      {"a mark of another run", true, true, minutes(1), "other", true},
      {"no class here", false, false, minutes(0), "", false},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.made) {
      ClassLog log(dir, false);
      if (c.result) log.add(result("1", "Anna", 16), "2025-01-02T10:00:00");
      if (std::string(c.ended) == "run") log.end();
      if (std::string(c.ended) == "other") write(dir / "zachet.ended", "AAAAAAAAAAAAAAAAAAAAAA\n");
    }
    const auto now = fs::file_time_type::clock::now();
    for (const char* name : {"zachet", "zachet.journal", "zachet.run", "zachet.ended"})
      if (fs::exists(dir / name)) fs::last_write_time(dir / name, now - c.ago);
    EXPECT_EQ(menu_continues(dir, now), c.goes_on) << c.what;
  }
}

TEST_F(ClassLogTest, AnEndedLessonTakesNoMoreResultsAndAResumeTakesTheMarkAway) {
  std::string run;
  {
    ClassLog log(dir, false);
    run = log.run_identity();
    EXPECT_TRUE(log.add(result("1", "Anna", 16), "2025-01-02T10:00:00"));
    EXPECT_FALSE(log.ended());
    log.end();
    EXPECT_TRUE(log.ended());
    EXPECT_EQ(read(dir / "zachet.ended"), run + "\n");
    EXPECT_THROW(log.add(result("2", "Boris", 10), "2025-01-02T10:00:01"), LessonEnded);
    EXPECT_EQ(log.count(), 1u);
    EXPECT_EQ(read(dir / "zachet").size(), 37u);
  }
  {
    ClassLog log(dir, true);
    EXPECT_FALSE(log.ended());
    EXPECT_EQ(read(dir / "zachet.ended"), "");
    EXPECT_TRUE(log.add(result("2", "Boris", 10), "2025-01-02T10:00:01"));
    log.end();
  }
  // A new class keeps the ended run with its mark, and is not ended.
  ClassLog fresh(dir, false);
  EXPECT_FALSE(fresh.ended());
  EXPECT_EQ(read(dir / "zachet.ended"), "");
  ASSERT_FALSE(fresh.kept_copy().empty());
  EXPECT_EQ(read(fresh.kept_copy().string() + ".ended"), run + "\n");
}

TEST_F(ClassLogTest, KeptRunsAreListedNewestFirstWithTheirCountsAndReadBack) {
  fs::create_directories(dir / "zachet-runs");
  {
    ClassLog log(dir, false);
    log.add(result("1", "Anna", 16), "2025-01-02T10:00:00");
    log.add(result("2", "Boris", 8), "2025-01-02T10:00:01");
  }
  {
    ClassLog log(dir, false);  // keeps the two
    log.add(result("3", "Clara", 12), "2025-01-02T11:00:00");
  }
  // Not logs of kept runs: the companions, another name, a folder, a link.
  write(dir / "zachet-runs" / "zachet-20200101-000000-2", std::string(37 * 3, 'x'));
  write(dir / "zachet-runs" / "notes.txt", "x");
  write(dir / "zachet-runs" / "zachet-2020010-000000", "x");
  fs::create_directories(dir / "zachet-runs" / "zachet-20200101-000001");
  fs::create_symlink(dir / "zachet", dir / "zachet-runs" / "zachet-20200101-000002");
  const std::vector<KeptRun> runs = kept_runs(dir);
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].count, 2u);
  EXPECT_EQ(runs[0].name.size(), std::string("zachet-20250102-100000").size());
  // When the run began, its first result (the name is when it was kept).
  EXPECT_EQ(runs[0].time, "2025-01-02 10:00:00");
  EXPECT_EQ(runs[1].name, "zachet-20200101-000000-2");
  EXPECT_EQ(runs[1].time, "") << "no journal, no start known";
  EXPECT_EQ(runs[1].count, 3u);
  const std::vector<Entry> back = read_kept_run(dir / "zachet-runs" / runs[0].name);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].name, "Anna        ");
  EXPECT_EQ(back[1].name, "Boris       ");
  EXPECT_THROW(read_kept_run(dir / "zachet-runs" / runs[1].name), LogFailure);
}

// Listed by when they were kept, each dated by its first result: a run
// kept later that began earlier (its first result's clock) still comes
// first.
TEST_F(ClassLogTest, KeptRunsAreDatedByTheirFirstResultAndOrderedByWhenTheyWereKept) {
  fs::create_directories(dir / "zachet-runs");
  const std::string rest = " 0 1111111111111111 \"Anna        \"\n";  // focus, rows, name
  write(dir / "zachet-runs" / "zachet-20270104-090000", std::string(37, 'x'));
  write(dir / "zachet-runs" / "zachet-20270104-090000.journal", "0 00000000-0000-4000-8000-000000000001 2027-01-04T08:10:00" + rest);
  write(dir / "zachet-runs" / "zachet-20270104-100000", std::string(37, 'x'));
  write(dir / "zachet-runs" / "zachet-20270104-100000.journal", "0 00000000-0000-4000-8000-000000000002 2027-01-03T23:59:59" + rest);
  // A journal whose first line is no line of the server's dates nothing.
  write(dir / "zachet-runs" / "zachet-20270104-110000", std::string(37, 'x'));
  write(dir / "zachet-runs" / "zachet-20270104-110000.journal", "1 00000000-0000-4000-8000-000000000003 2027-01-04T10:30:00" + rest);
  const std::vector<KeptRun> runs = kept_runs(dir);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].name, "zachet-20270104-110000");
  EXPECT_EQ(runs[0].time, "");
  EXPECT_EQ(runs[1].name, "zachet-20270104-100000");
  EXPECT_EQ(runs[1].time, "2027-01-03 23:59:59");
  EXPECT_EQ(runs[2].name, "zachet-20270104-090000");
  EXPECT_EQ(runs[2].time, "2027-01-04 08:10:00");
}

// The tables an ended lesson wrote beside its zachet go with its kept run;
// the next lesson starts with none. An empty run is not kept, nor are its
// tables.
TEST_F(ClassLogTest, ANewClassTakesThePreviousLessonsTablesAlongWithItsKeptRun) {
  {
    ClassLog log(dir, false);
    log.add(result("1", "Anna", 16), "2025-01-02T10:00:00");
    log.end();
    log.keep_tables("csv of the lesson", "xlsx of the lesson");
  }
  const auto no_tables_beside = [&] { return !fs::exists(dir / "zachet.csv") && !fs::exists(dir / "zachet.xlsx"); };
  {
    ClassLog next(dir, false);
    ASSERT_FALSE(next.kept_copy().empty());
    EXPECT_TRUE(no_tables_beside());
    EXPECT_EQ(read(next.kept_copy().string() + ".csv"), "csv of the lesson");
    EXPECT_EQ(read(next.kept_copy().string() + ".xlsx"), "xlsx of the lesson");
    EXPECT_EQ(kept_runs(dir).size(), 1u) << "the tables are no runs of the list";
    next.end();
    next.keep_tables("csv of nothing", "xlsx of nothing");
  }
  ClassLog after_empty(dir, false);
  EXPECT_TRUE(after_empty.kept_copy().empty());
  EXPECT_TRUE(no_tables_beside());
  EXPECT_EQ(kept_runs(dir).size(), 1u);
}

// A writer held inside its write (between the lock and the fsyncs): what a
// page or the teacher's poll asks of the class answers meanwhile, with what
// was on the disk before the write. The wait for an answer only guards the
// test against hanging: an answer that waits for the writer never comes
// before the writer is let go.
TEST_F(ClassLogTest, QuestionsAreAnsweredWhileAWriterHoldsItsWrite) {
  for (const bool ending : {false, true}) {
    SCOPED_TRACE(ending ? "end" : "add");
    ClassLog log(dir, false);
    ASSERT_TRUE(log.add(result("1", "Anna", 16), "2025-01-02T10:00:00"));
    std::promise<void> inside, let_go;
    std::shared_future<void> released = let_go.get_future().share();
    log.set_write_hook([&](std::size_t) {
      inside.set_value();
      released.wait();
    });
    std::thread writer([&] {
      if (ending)
        log.end();
      else
        log.add(result("2", "Boris", 8), "2025-01-02T10:00:01");
    });
    inside.get_future().wait();
    struct Answers {
      bool ended;
      std::size_t count, entries, log_bytes;
    };
    std::future<Answers> asked = std::async(std::launch::async, [&] {
      return Answers{log.ended(), log.count(), log.entries().size(), log.log_bytes().size()};
    });
    const bool answered = asked.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    let_go.set_value();
    writer.join();
    ASSERT_TRUE(answered) << "a question waited for the writer";
    const Answers before = asked.get();
    EXPECT_FALSE(before.ended);
    EXPECT_EQ(before.count, 1u);
    EXPECT_EQ(before.entries, 1u);
    EXPECT_EQ(before.log_bytes, record_bytes);
    // And after the write, what it wrote.
    EXPECT_EQ(log.ended(), ending);
    EXPECT_EQ(log.count(), ending ? 1u : 2u);
    EXPECT_EQ(log.log_bytes().size(), (ending ? 1u : 2u) * record_bytes);
  }
}

// The class's files read back as a resume reads them (which refuses a
// journal line whose seq is not its number or that does not match its
// record): the entries in order, the same as `log` holds.
void expect_files_hold(const fs::path& dir, const ClassLog& log, std::size_t n) {
  const std::vector<Entry> held = log.entries();
  ASSERT_EQ(held.size(), n);
  ASSERT_EQ(log.count(), n);
  const std::vector<Entry> back = read_kept_run(dir / "zachet");
  ASSERT_EQ(back.size(), n);
  std::string records;
  for (std::size_t i = 0; i < n; ++i) {
    EXPECT_EQ(back[i].id, held[i].id) << i;
    records += record_of(held[i]);
  }
  EXPECT_EQ(log.log_bytes(), records);
}

// Waits until `n` calls wait for another's write: a wait on the event,
// no time.
void until_waiting(const ClassLog& log, std::size_t n) {
  while (log.waiting() != n) std::this_thread::yield();
}

// A first result whose write the hook holds until let_go(), so that others
// queue behind it; every write's count of results is kept in `writes`, and
// `also` is called at each (after the count is kept).
struct HeldFirstWrite {
  ClassLog& log;
  std::vector<std::size_t> writes;
  std::function<void(std::size_t)> also;
  std::promise<void> inside, release;
  std::shared_future<void> released = release.get_future().share();
  std::thread first;

  explicit HeldFirstWrite(ClassLog& class_log, std::function<void(std::size_t)> at_each = {})
      : log(class_log), also(std::move(at_each)) {
    log.set_write_hook([this](std::size_t results) {
      writes.push_back(results);
      if (also) also(results);
      if (writes.size() == 1) {
        inside.set_value();
        released.wait();
      }
    });
    first = std::thread([this] { EXPECT_TRUE(log.add(result("1", "First", 16), "2025-01-02T10:00:00")); });
    inside.get_future().wait();
  }
  void let_go() {
    release.set_value();
    first.join();
  }
};

TEST_F(ClassLogTest, ResultsFromManyThreadsAtOnceAreEachWrittenOnceInOneOrder) {
  ClassLog log(dir, false);
  constexpr int threads = 48;
  constexpr int rounds = 20;
  std::atomic<int> written{0}, repeated{0};
  std::vector<std::thread> adders;
  for (int t = 0; t < threads; ++t)
    adders.emplace_back([&, t] {
      for (int k = 0; k < rounds; ++k) {
        // Every thread its own results, and each of the round's shared one.
        const std::string own = std::to_string(1000 + t * rounds + k);
        if (log.add(result(own, "S" + own, (t + k) % 17), "2025-01-02T10:00:00")) ++written;
        if (log.add(result(std::to_string(k + 1), "Same", k % 17), "2025-01-02T10:00:00"))
          ++written;
        else
          ++repeated;
      }
    });
  for (std::thread& t : adders) t.join();
  const std::size_t n = threads * rounds + rounds;
  EXPECT_EQ(written.load(), static_cast<int>(n));
  EXPECT_EQ(repeated.load(), (threads - 1) * rounds);
  expect_files_hold(dir, log, n);
  std::unordered_set<std::string> ids;
  for (const Entry& e : log.entries()) EXPECT_TRUE(ids.insert(e.id).second) << e.id;
}

// The first write held in the hook while others queue behind it: they are
// written together, at most batch_limit a write, each acknowledged only
// when its lines are in both files.
TEST_F(ClassLogTest, ResultsQueuedBehindAWriteAreWrittenTogether) {
  for (const std::size_t queued : {std::size_t{20}, ClassLog::batch_limit + 44}) {
    SCOPED_TRACE(queued);
    fs::remove_all(dir);
    fs::create_directories(dir);
    ClassLog log(dir, false);
    HeldFirstWrite held(log);
    std::vector<std::thread> others;
    std::atomic<std::size_t> unseen{0};
    for (std::size_t k = 0; k < queued; ++k)
      others.emplace_back([&, k] {
        const SentResult r = result(std::to_string(k + 2), "N" + std::to_string(k), static_cast<int>(k % 17));
        EXPECT_TRUE(log.add(r, "2025-01-02T10:00:01"));
        // Acknowledged: its line and its record are on the files already.
        const std::string journal = read(dir / "zachet.journal");
        const std::size_t at = journal.find(" " + r.id + " ");
        if (at == std::string::npos) {
          ++unseen;
          return;
        }
        const std::size_t line = static_cast<std::size_t>(std::count(journal.begin(), journal.begin() + at, '\n'));
        if (read(dir / "zachet").size() < (line + 1) * record_bytes) ++unseen;
      });
    until_waiting(log, queued);
    held.let_go();
    for (std::thread& t : others) t.join();
    EXPECT_EQ(unseen.load(), 0u) << "acknowledged before its lines were written";
    std::vector<std::size_t> expected{1};
    for (std::size_t left = queued; left > 0; left -= std::min(left, ClassLog::batch_limit))
      expected.push_back(std::min(left, ClassLog::batch_limit));
    EXPECT_EQ(held.writes, expected);
    expect_files_hold(dir, log, queued + 1);
  }
}

// The write of a batch fails part way (the journal may grow only a few
// bytes): every result of it, and a copy sent again meanwhile, fails, the
// files are as before it, and the results are written when sent again.
TEST_F(ClassLogTest, AFailedWriteFailsEveryResultOfItsBatchAndLeavesTheFilesWhole) {
  ClassLog log(dir, false);
  constexpr std::size_t queued = 12;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  std::string log1, journal1;
  std::size_t calls = 0;
  HeldFirstWrite held(log, [&](std::size_t) {
    if (++calls != 2) return;
    log1 = read(dir / "zachet");
    journal1 = read(dir / "zachet.journal");
    rlimit tight = old;
    tight.rlim_cur = journal1.size() + 10;
    ::setrlimit(RLIMIT_FSIZE, &tight);
  });
  std::vector<std::string> failures(queued + 1);
  std::vector<std::thread> others;
  for (std::size_t k = 0; k < queued; ++k)
    others.emplace_back([&, k] {
      try {
        log.add(result(std::to_string(k + 2), "N" + std::to_string(k), 9), "2025-01-02T10:00:01");
      } catch (const LogFailure& f) {
        failures[k] = f.what();
      }
    });
  until_waiting(log, queued);
  // The first of them sent again while it waits.
  others.emplace_back([&] {
    try {
      log.add(result("2", "N0", 9), "2025-01-02T10:00:02");
    } catch (const LogFailure& f) {
      failures[queued] = f.what();
    }
  });
  until_waiting(log, queued + 1);
  held.let_go();
  for (std::thread& t : others) t.join();
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, old_handler);
  EXPECT_EQ(held.writes.size(), 2u);
  for (const std::string& f : failures) EXPECT_EQ(f, std::string("zachet.journal: ") + std::strerror(EFBIG));
  EXPECT_EQ(read(dir / "zachet"), log1);
  EXPECT_EQ(read(dir / "zachet.journal"), journal1);
  expect_files_hold(dir, log, 1);
  for (std::size_t k = 0; k < queued; ++k)
    EXPECT_TRUE(log.add(result(std::to_string(k + 2), "N" + std::to_string(k), 9), "2025-01-02T10:00:03"));
  expect_files_hold(dir, log, queued + 1);
}

// The lesson ended while results wait behind a write: they are written
// before the mark, and a result that comes after end() is refused.
TEST_F(ClassLogTest, ResultsQueuedBeforeTheEndAreWrittenBeforeItsMark) {
  ClassLog log(dir, false);
  constexpr std::size_t queued = 6;
  std::size_t written_at_mark = 0;
  HeldFirstWrite held(log, [&](std::size_t results) {
    if (results == 0) written_at_mark = read(dir / "zachet").size() / record_bytes;
  });
  std::vector<std::thread> others;
  for (std::size_t k = 0; k < queued; ++k)
    others.emplace_back([&, k] { EXPECT_TRUE(log.add(result(std::to_string(k + 2), "N", 9), "2025-01-02T10:00:01")); });
  until_waiting(log, queued);
  std::thread ender([&] { log.end(); });
  until_waiting(log, queued + 1);
  std::atomic<bool> refused{false};
  std::thread late([&] {
    try {
      log.add(result("99", "Late", 9), "2025-01-02T10:00:02");
    } catch (const LessonEnded&) {
      refused = true;
    }
  });
  until_waiting(log, queued + 2);
  held.let_go();
  for (std::thread& t : others) t.join();
  ender.join();
  late.join();
  EXPECT_TRUE(refused);
  EXPECT_TRUE(log.ended());
  EXPECT_EQ(held.writes, (std::vector<std::size_t>{1, queued, 0}));
  EXPECT_EQ(written_at_mark, queued + 1);
  expect_files_hold(dir, log, queued + 1);
}

TEST(ShownText, KeepsUtf8AndShowsEveryOtherByteAsTheReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"7B /tmp/class", "7B /tmp/class"},
      {"7\xD0\x91", "7\xD0\x91"},                                  // 7Б in UTF-8
      {"\xF0\x9F\x98\x80!", "\xF0\x9F\x98\x80!"},                  // a 4-byte character
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},                            // U+FFFD itself
      {"7\xC1", "7" + r},                                          // 7Б in CP1251
      {"\xC1\xD0", r + r},                                         // two leads, no follower
      {"\xD0", r},                                                 // cut short at the end
      {"\xE2\x82", r + r},                                         // cut short, 3 bytes
      {"\xC0\xAF", r + r},                                         // an overlong '/'
      {"\xE0\x80\xAF", r + r + r},                                 // overlong in 3
      {"\xED\xA0\x80", r + r + r},                                 // a surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},                         // past U+10FFFF
      {"\xF5\x80", r + r},
      {"\x80" "a", r + "a"},                                       // a follower alone
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},                    // U+10FFFF, the last
  };
  for (const auto& c : cases) EXPECT_EQ(shown_text(c.in), c.out) << c.in;
}

// A class folder named in CP1251 ("7Б" is 37 C1): its place is sent as
// JSON on the teacher's page.
TEST_F(ClassLogTest, ThePlaceOfAFolderNamedInAnotherCodePageIsUtf8) {
  const fs::path named = dir / "7\xC1";
  fs::create_directory(named);
  ClassLog log(named, false);
  const std::string place = log.place();
  EXPECT_EQ(place, shown_text(utf8_path(fs::canonical(dir))) + "/7\xEF\xBF\xBD");
  const nlohmann::json sent = {{"folder", place}};
  EXPECT_NO_THROW((void)sent.dump());
}

// A zachet that cannot be read back: a message for the teacher, not a crash.
TEST_F(ClassLogTest, AnUnreadableZachetIsATypedFailureWithAMessageForTheTeacher) {
  ClassLog log(dir, false);
  ASSERT_TRUE(log.add(result("1", "Anna", 16), "2025-01-02T10:00:00"));
  EXPECT_EQ(log.log_bytes().size(), record_bytes);
  fs::rename(dir / "zachet", dir / "zachet.moved");
  fs::create_directory(dir / "zachet");
  try {
    (void)log.log_bytes();
    ADD_FAILURE() << "read a folder as the zachet";
  } catch (const LogUnreadable& failure) {
    const std::string message = failure.what();
    EXPECT_EQ(message, shown_text(message));
    EXPECT_NE(message.find("не читается"), std::string::npos) << message;
  }
  // A zachet cut short is no zachet of these results either.
  fs::remove(dir / "zachet");
  write(dir / "zachet", "x");
  EXPECT_THROW((void)log.log_bytes(), LogUnreadable);
  EXPECT_EQ(log.entries().size(), 1u);
}

// Each file of the class as a symbolic link to a file outside its folder:
// neither a resume nor a new start opens it, and the file it points to is
// left as it was.
TEST_F(ClassLogTest, AClassFileLinkedOutsideTheFolderIsNotFollowed) {
  for (const char* linked : {"zachet", "zachet.journal", "zachet.run", "zachet.ended"}) {
    for (const bool resume : {true, false}) {
      SCOPED_TRACE(std::string(linked) + (resume ? " resume" : " start"));
      const fs::path folder = dir / "class", outside = dir / "outside";
      fs::remove_all(folder);
      fs::create_directory(folder);
      {
        ClassLog log(folder, false);
        ASSERT_TRUE(log.add(result("1", "Anna", 16), "2025-01-02T10:00:00"));
        log.end();
      }
      const std::string target_bytes = read(folder / linked);
      write(outside, target_bytes);
      fs::remove(folder / linked);
      fs::create_symlink(outside, folder / linked);
      try {
        ClassLog again(folder, resume);
        ADD_FAILURE() << "followed the link";
      } catch (const LogFailure& failure) {
        EXPECT_NE(std::string(failure.what()).find("symbolic link"), std::string::npos) << failure.what();
      }
      EXPECT_EQ(read(outside), target_bytes);
      EXPECT_FALSE(fs::exists(folder / "zachet-runs"));
    }
  }
}

// A kilobyte count of /proc/self/status ("VmHWM", "VmRSS").
long status_kb(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.compare(0, std::strlen(field), field) == 0 && line[std::strlen(field)] == ':')
      return std::stol(line.substr(std::strlen(field) + 1));
  return -1;
}

// A resume of class files of 50 MB reads them a piece at a time: the
// memory it takes at its peak (in a child of its own, its peak cleared
// first) stays far below the files' size, refused or read.
TEST_F(ClassLogTest, AResumeReadsAHugeJournalOrLogInLittleMemory) {
  constexpr std::size_t huge = 50u << 20;
  const std::string line_end_none(huge, 'x');
  std::string many_lines;
  for (std::size_t n = 0; many_lines.size() < huge; ++n) many_lines += "garbage line " + std::to_string(n) + "\n";
  const struct {
    const char* what;
    const char* file;
    const std::string& bytes;
  } cases[] = {
      {"a journal's last line that never ends", "zachet.journal", line_end_none},
      {"a journal of lines that are none", "zachet.journal", many_lines},
      {"a log without journal lines", "zachet", line_end_none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      ClassLog log(dir, false);
      ASSERT_TRUE(log.add(result("1", "Anna", 16), "2025-01-02T10:00:00"));
    }
    std::ofstream(dir / c.file, std::ios::binary | std::ios::app) << c.bytes;
    int pipe_ends[2];
    ASSERT_EQ(::pipe(pipe_ends), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ::close(pipe_ends[0]);
      std::ofstream("/proc/self/clear_refs") << "5";  // the peak from here
      const long before = status_kb("VmRSS");
      long refused = 0;
      try {
        ClassLog again(dir, true);
      } catch (const LogFailure&) {
        refused = 1;
      }
      const long answer[2] = {status_kb("VmHWM") - before, refused};
      (void)!::write(pipe_ends[1], answer, sizeof answer);
      ::_exit(0);
    }
    ::close(pipe_ends[1]);
    long answer[2] = {-1, -1};
    const ssize_t got = ::read(pipe_ends[0], answer, sizeof answer);
    ::close(pipe_ends[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof answer));
    EXPECT_EQ(answer[1], 1) << "a damaged class taken";
    EXPECT_GE(answer[0], 0);
    RecordProperty(std::string("peak_kb_") + c.file, std::to_string(answer[0]));
    EXPECT_LT(answer[0], static_cast<long>(huge / 1024 / 10)) << "KB at the peak, beside a file of " << huge / 1024;
    fs::remove_all(dir);
    fs::create_directory(dir);
  }
}

std::size_t open_files() {
  std::size_t n = 0;
  for ([[maybe_unused]] const fs::directory_entry& e : fs::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

// A class folder as a server leaves it: its name and its code's hash.
void make_class_folder(const fs::path& dir, const std::string& code, const std::string& name) {
  fs::create_directory(dir / code);
  std::ofstream(dir / code / class_name_file, std::ios::binary) << name;
  std::ofstream(dir / code / class_code_file, std::ios::binary) << "scrypt$not-checked-here";
}

std::string class_code(std::size_t n) {
  std::string code(class_code_length, class_code_alphabet[0]);
  for (std::size_t i = 0; i < code.size(); ++i, n /= 31) code[code.size() - 1 - i] = class_code_alphabet[n % 31];
  return code;
}

// Each class keeps two files open however many results it took: the lock
// of its zachet and the zachet; its journal and other files only while
// they are written.
TEST_F(ClassLogTest, EachClassKeepsTwoFilesOpen) {
  constexpr std::size_t n = 40;
  for (std::size_t i = 0; i < n; ++i) make_class_folder(dir, class_code(i), "7" + std::to_string(i));
  const std::size_t before = open_files();
  {
    FolderClasses classes(dir, false);
    ASSERT_EQ(classes.list().size(), n);
    EXPECT_EQ(open_files() - before, 2 * (n + 1));
    for (Lesson* lesson : classes.list()) ASSERT_TRUE(lesson->store().add(result("1", "Anna", 16), "2025-01-02T10:00:00"));
    classes.list()[0]->store().end();
    EXPECT_EQ(open_files() - before, 2 * (n + 1));
  }
  {
    FolderClasses resumed(dir, true);
    EXPECT_EQ(resumed.list().size(), n);
    EXPECT_EQ(open_files() - before, 2 * (n + 1));
  }
  EXPECT_EQ(open_files(), before);
}

// The name file of a class folder holds the name as a class is opened
// with it; any other text makes the folder no class.
TEST_F(ClassLogTest, AClassFolderIsAClassOnlyWithAValidName) {
  const struct {
    std::string name;
    bool taken;
  } names[] = {
      {"7A", true},
      {"7\xD0\x91", true},
      {std::string(20, 'x'), true},
      {std::string(10, '\0' + 'z') + std::string(10, 'y'), true},
      {"", false},
      {" ", false},
      {std::string(21, 'x'), false},
      {" 7A", false},
      {"7A\n", false},
      {"7\tA", false},
      {"7\xC1", false},
      {"7\xC2\x85", false},  // U+0085, a control character
  };
  std::map<std::string, bool> expected;
  std::size_t i = 0;
  for (const auto& c : names) {
    make_class_folder(dir, class_code(i), c.name);
    expected[class_code(i++)] = c.taken;
  }
  FolderClasses classes(dir, false);
  for (const auto& [code, taken] : expected) EXPECT_EQ(classes.find(code) != nullptr, taken) << code;
}

// Only the classes whose lesson goes on count against the limit: one
// ended leaves its place to a new one.
TEST_F(ClassLogTest, AnEndedClassLeavesItsPlaceUnderTheLimit) {
  FolderClasses classes(dir, false, 2);
  Lesson& first = classes.open("7A").lesson;
  classes.open("7B");
  EXPECT_THROW(classes.open("7C"), ClassRefused);
  // The server's own class does not count, ended or not.
  classes.own_class().store().end();
  EXPECT_THROW(classes.open("7C"), ClassRefused);
  first.store().end();
  EXPECT_EQ(classes.open("7C").lesson.name(), "7C");
  EXPECT_THROW(classes.open("7D"), ClassRefused);
  EXPECT_EQ(classes.list().size(), 3u);
}

}  // namespace
}  // namespace classroom
