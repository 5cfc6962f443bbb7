/*
 * Runs ClassLog on real files in a temporary folder and compares the bytes it leaves there with
 * records built by hand. result() makes what a page would send and record() the line expected in
 * `zachet` for it, with the grade given by the caller rather than computed. A test that reopens a
 * class ends the scope of the earlier ClassLog first, because the folder stays locked while that
 * object lives. Interrupted or mismatched files are made by overwriting them between two logs.
 */
#include "classroom/class_log.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "console/cp866.hpp"
#include "support/program_run.hpp"

namespace classroom {
namespace {

namespace fs = std::filesystem;

// Each test gets a folder of its own, so no lock or file carries over to the next test.
struct ClassLogTest : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    // mkdtemp replaces the X's in place, so the template has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/modeltest-classlog-XXXXXX";
    dir = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Binary mode keeps the CR LF of the records as it is on disk. A file that does not exist reads
  // as "", the same as an empty one.
  std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The temporary stream truncates the file and closes it at the end of the statement, so the
  // bytes are readable on the next line.
  void write(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
};

// A result whose first `right` answers are right, the others the next
// option round.
SentResult result(const std::string& id_tail, const std::string& name, int right, int focus = 0) {
  SentResult r;
  // The tail is padded with zeros to the 12 digits of the last group: "1" gives ...000000000001. A
  // tail or a name longer than 12 bytes would make the unsigned subtraction wrap.
  r.id = "00000000-0000-4000-8000-" + std::string(12 - id_tail.size(), '0') + id_tail;
  r.name = name + std::string(12 - name.size(), ' ');
  // A wrong answer is option % 4 + 1, which stays in 1..4 and differs from the right one: 2
  // becomes 3, 4 becomes 1.
  for (int q = 0; q < 16; ++q) r.rows[q] = static_cast<std::uint8_t>(q < right ? e2e::right_options[q] : e2e::right_options[q] % 4 + 1);
  r.focus_lost = focus;
  return r;
}

// The length is the same for any name of up to 12 bytes: 14 for the quoted name, 3 for the grade
// between commas, 18 for the quoted trail and 2 for CR LF make 37. `right` must be 0 to 16.
std::string record(const std::string& name, char grade, int right) {
  std::string trail = std::string(right, '+') + std::string(16 - right, '-');
  return "\"" + name + std::string(12 - name.size(), ' ') + "\"," + grade + ",\"" + trail + "\"\r\n";
}

TEST_F(ClassLogTest, WritesGradedRecordsAndAJournalAndRepeatsNothing) {
  ClassLog log(dir, false);
  // CP866 has one byte a letter, so six letters get six spaces of padding; in UTF-8 they would
  // fill all 12 bytes already.
  const std::string petrov(std::string("Петров"_cp));
  EXPECT_TRUE(log.add(result("1", petrov, 16, 2), "2025-01-02T10:00:00"));
  EXPECT_TRUE(log.add(result("2", "Sid\"s", 12), "2025-01-02T10:00:01"));
  EXPECT_TRUE(log.add(result("3", "Zero", 8), "2025-01-02T10:00:02"));
  // The same identity again, even with other content, writes nothing.
  EXPECT_FALSE(log.add(result("1", "Forger", 0), "2025-01-02T10:00:03"));
  // A double quote delimits the record's fields, so the one in the name is stored as an
  // apostrophe.
  const std::string expected = record(petrov, '5', 16) + record("Sid's", '4', 12) + record("Zero", '2', 8);
  EXPECT_EQ(read(dir / "zachet"), expected);
  EXPECT_EQ(log.log_bytes(), expected);
  const std::string journal = read(dir / "zachet.journal");
  EXPECT_EQ(journal.substr(0, journal.find('\n')),
            "0 00000000-0000-4000-8000-000000000001 2025-01-02T10:00:00 2 2332423422132343");
  // Three lines after four calls: the refused repeat left no journal line either.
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
  // Six files also mean that kept names do not collide, since these starts can fall within the
  // same second.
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
    // An empty log is not kept, so without this result the second start would have no kept copy to
    // look at below.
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
  // Both logs live in one process, so the lock has to hold between two opens of the same process,
  // and in either mode.
  for (const bool resume : {false, true}) {
    try {
      ClassLog second(dir, resume);
      ADD_FAILURE() << "a second log opened";
    } catch (const LogFailure& f) {
      EXPECT_STREQ(f.what(), "zachet: another copy of the test is running in this folder");
    }
  }
  EXPECT_EQ(read(dir / "zachet"), record("Anna", '5', 15));
}

TEST_F(ClassLogTest, AResumedClassKnowsItsResultsAndDropsWhatNeverReachedTheLog) {
  {
    ClassLog log(dir, false);
    log.add(result("1", "Anna", 15, 1), "2025-01-02T10:00:00");
    log.add(result("2", "Boris", 9), "2025-01-02T10:00:01");
  }
  const std::string two = read(dir / "zachet");
  // A kill after the journal line of a third result, with its record cut
  // short: neither counts.
  write(dir / "zachet.journal", read(dir / "zachet.journal") +
                                    "2 00000000-0000-4000-8000-000000000003 2025-01-02T10:00:02 0 1111111111111111\n3 0000");
  // The journal now ends in a whole third line and a torn fourth, and the log in 20 of a record's
  // 37 bytes. The resume has to bring both back to two results.
  write(dir / "zachet", two + record("Clara", '2', 0).substr(0, 20));
  ClassLog log(dir, true);
  ASSERT_EQ(log.count(), 2u);
  EXPECT_EQ(read(dir / "zachet"), two);
  EXPECT_EQ(log.entries()[0].focus_lost, 1);
  EXPECT_EQ(log.entries()[0].time, "2025-01-02T10:00:00");
  EXPECT_EQ(log.entries()[1].rows, result("2", "Boris", 9).rows);
  EXPECT_FALSE(log.add(result("1", "Anna", 15), "2025-01-02T10:01:00"));
  // Identity 3 is accepted because its earlier line was dropped; the new line takes number 2
  // again, with the later time.
  EXPECT_TRUE(log.add(result("3", "Clara", 0), "2025-01-02T10:01:01"));
  EXPECT_EQ(read(dir / "zachet"), two + record("Clara", '2', 0));
  const std::string journal = read(dir / "zachet.journal");
  EXPECT_EQ(std::count(journal.begin(), journal.end(), '\n'), 3);
  EXPECT_NE(journal.find("\n2 00000000-0000-4000-8000-000000000003 2025-01-02T10:01:01 0 "), std::string::npos);
}

TEST_F(ClassLogTest, ResumeRefusesFilesThatDoNotBelongTogether) {
  {
    ClassLog log(dir, false);
    log.add(result("1", "Anna", 15), "2025-01-02T10:00:00");
    log.add(result("2", "Boris", 9), "2025-01-02T10:00:01");
  }
  const std::string good_log = read(dir / "zachet");
  const std::string good_journal = read(dir / "zachet.journal");
  // Each case spoils one thing. All ones is right only for question 11, which cannot give Anna's
  // trail of 15 pluses. The damaged record is 23 + 14 = 37 bytes long, so the second record keeps
  // its place and only the content is wrong.
  struct Case {
    const char* what;
    std::string log, journal;
  } cases[] = {
      {"a record without a journal line", good_log, good_journal.substr(0, good_journal.find('\n') + 1)},
      {"journal rows that do not give the record's trail", good_log,
       good_journal.substr(0, good_journal.find('\n') - 16) + "1111111111111111\n" +
           good_journal.substr(good_journal.find('\n') + 1)},
      {"a damaged record", "\"Anna        \",9,\"++++\"" + std::string(14, '+') + good_log.substr(37), good_journal},
  };
  for (const Case& c : cases) {
    write(dir / "zachet", c.log);
    write(dir / "zachet.journal", c.journal);
    EXPECT_THROW(ClassLog(dir, true), LogFailure) << c.what;
    // The refused log must still hold the bytes it was given, not a repaired or emptied version.
    EXPECT_EQ(read(dir / "zachet"), c.log) << c.what;
  }
}

}  // namespace
}  // namespace classroom
