// How the classroom's log reaches the disk, seen from outside: a small
// program adds results to it (class_log_driver.cpp) with the preloaded
// library of syscall_shim.cpp, which traces its calls on the class's files,
// makes one of them fail or stop part way, or kills the program just before
// one.
//
// - each result's journal line is written and synchronised, then its
//   record, before the result is acknowledged; the folder of a new class is
//   synchronised once;
// - a step of a result that fails, whole or part way, leaves both files as
//   they were, and the result can be sent again;
// - a kill at any call of a result, and a resume, leave every result once;
// - a kill at any call of a resume that puts the files right leaves them
//   for the next resume;
// - a kill at any call of a new start loses nothing of the class before;
// - a start on a full disk leaves no half-written copy behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reliability/child_process.hpp"

namespace {

using namespace reliability;

const std::string shim_path = MODELTEST_SHIM_PATH;
const std::string class_log_driver = MODELTEST_CLASS_LOG_DRIVER;

// Result k (from 1) as the driver reads it: its identity, rows, focus count,
// time and name.
std::string result_line(int k) {
  std::string rows;
  for (int q = 0; q < 16; ++q) rows.push_back(static_cast<char>('1' + (q * 7 + k) % 4));
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", k);
  return std::string(id) + " " + rows + " " + std::to_string(k % 3) + " 2025-01-02T10:00:" +
         (k < 10 ? "0" : "") + std::to_string(k) + " Student" + std::to_string(k) + "\n";
}

std::string results_of(const std::vector<int>& ks) {
  std::string s;
  for (const int k : ks) s += result_line(k);
  return s;
}

// The driver in `dir` on these results, with the shim and these settings.
ChildResult run_class(const fs::path& dir, const char* how, const std::vector<int>& ks,
                      std::vector<std::string> shim_env = {}) {
  write_file(dir / "results.txt", results_of(ks));
  shim_env.push_back("LD_PRELOAD=" + shim_path);
  shim_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return finish_child(start_child(dir, {class_log_driver, how, "results.txt"}, shim_env));
}

std::vector<std::string> traced_class(const fs::path& dir, const char* how, const std::vector<int>& ks,
                                      ChildResult& r, std::vector<std::string> more_env = {}) {
  fs::remove(dir / "trace.txt");
  more_env.push_back("MODELTEST_SHIM_TRACE=" + (dir / "trace.txt").string());
  r = run_class(dir, how, ks, more_env);
  return lines_of(read_file(dir / "trace.txt"));
}

std::string all(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += "  " + l + "\n";
  return s;
}

// What the driver answered, without its first line (the run).
std::vector<std::string> answers(const ChildResult& r) {
  std::vector<std::string> a = lines_of(r.output);
  if (!a.empty() && a[0].rfind("run ", 0) == 0) a.erase(a.begin());
  return a;
}

// The class's files as results `ks` leave them, written with no shim in
// the way.
struct ClassFiles {
  std::string log, journal;
};
ClassFiles reference_class(const std::vector<int>& ks) {
  const fs::path dir = fresh_directory("class-reference");
  write_file(dir / "results.txt", results_of(ks));
  const ChildResult r = run_child(dir, {class_log_driver, "new", "results.txt"});
  EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
  ClassFiles f{read_file(dir / "zachet"), read_file(dir / "zachet.journal")};
  fs::remove_all(dir);
  return f;
}

std::vector<fs::path> files_in(const fs::path& dir) {
  std::vector<fs::path> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path());
  std::sort(files.begin(), files.end());
  return files;
}

TEST(ClassLogOnDisk, EachResultIsJournalledThenRecordedAndOnDiskBeforeItsAnswer) {
  const fs::path dir = fresh_directory("class-durable");
  ChildResult r;
  const std::vector<std::string> t = traced_class(dir, "new", {1, 2, 3}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  ASSERT_EQ(answers(r), (std::vector<std::string>{"new", "new", "new"})) << r.output;
  ASSERT_EQ(read_file(dir / "zachet"), reference_class({1, 2, 3}).log);

  // The start: the files opened, the folder synchronised once, the run's
  // identity on the disk, all before the first result.
  const auto first = [&](const std::string& prefix) {
    return static_cast<std::size_t>(
        std::find_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) - t.begin());
  };
  const std::size_t first_line = first("write ./zachet.journal");
  ASSERT_LT(first_line, t.size()) << all(t);
  EXPECT_LT(first("flock ./zachet"), first("fsync .")) << all(t);
  EXPECT_LT(first("open ./zachet.journal"), first("fsync .")) << all(t);
  EXPECT_EQ(std::count(t.begin(), t.end(), "fsync ."), 1) << all(t);
  EXPECT_LT(first("fsync ./zachet.run"), first_line) << all(t);
  EXPECT_LT(first("write ./zachet.run 23"), first("fsync ./zachet.run")) << all(t);

  // From the first result on, exactly these steps in this order.
  std::vector<std::string> seen;
  for (std::size_t i = first_line; i < t.size(); ++i) {
    std::string l = t[i];
    if (l.rfind("write ./zachet.journal ", 0) == 0) l = "write ./zachet.journal";
    if (l.rfind("write", 0) == 0 || l.rfind("fsync", 0) == 0 || l.rfind("ftruncate", 0) == 0 ||
        l.rfind("fopen", 0) == 0)
      seen.push_back(l);
  }
  std::vector<std::string> expected;
  for (int k = 1; k <= 3; ++k)
    for (const std::string& step : {std::string("write ./zachet.journal"), std::string("fsync ./zachet.journal"),
                                    std::string("write ./zachet 37"), std::string("fsync ./zachet"),
                                    "fopen ack-" + std::to_string(k) + ".mark"})
      expected.push_back(step);
  EXPECT_EQ(seen, expected) << all(t);

  // A resume of the class opens what is there and synchronises no folder.
  const std::vector<std::string> resumed = traced_class(dir, "resume", {4}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  EXPECT_EQ(std::count(resumed.begin(), resumed.end(), "fsync ."), 0) << all(resumed);
  EXPECT_EQ(std::count_if(resumed.begin(), resumed.end(),
                          [](const std::string& l) { return l.rfind("ftruncate", 0) == 0; }),
            0)
      << all(resumed);
  fs::remove_all(dir);

  // A resume in a folder without a class makes its files, and synchronises
  // the folder once for them.
  const fs::path empty = fresh_directory("class-resume-empty");
  const std::vector<std::string> made = traced_class(empty, "resume", {1}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  EXPECT_EQ(std::count(made.begin(), made.end(), "fsync ."), 1) << all(made);
  EXPECT_LT(std::find(made.begin(), made.end(), "fsync ."),
            std::find_if(made.begin(), made.end(), [](const std::string& l) { return l.rfind("write", 0) == 0; }))
      << all(made);
  fs::remove_all(empty);
}

// The end of the lesson: its mark, then each table written whole and on the
// disk under a passing name, put in place and the folder's entry on the
// disk, all before the teacher's page is told the lesson is ended.
TEST(ClassLogOnDisk, TheLessonsEndAndItsTablesAreOnDiskBeforeItsAnswer) {
  const fs::path dir = fresh_directory("class-end");
  ChildResult r;
  const std::vector<std::string> t = traced_class(dir, "end", {1, 2}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  ASSERT_EQ(answers(r), (std::vector<std::string>{"new", "new", "ended"})) << r.output;
  const auto at = [&](const std::string& prefix) {
    return static_cast<std::size_t>(
        std::find_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) - t.begin());
  };
  const auto last = [&](const std::string& prefix) {
    const auto found =
        std::find_if(t.rbegin(), t.rend(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; });
    return found == t.rend() ? t.size() : static_cast<std::size_t>(t.rend() - found - 1);
  };
  const std::size_t answered = at("fopen ended.mark");
  ASSERT_LT(answered, t.size()) << all(t);
  EXPECT_LT(at("write ./zachet.ended"), at("fsync ./zachet.ended")) << all(t);
  EXPECT_LT(at("fsync ./zachet.ended"), answered) << all(t);
  // The folder as the program names it: the class folder's full path.
  const std::string folder = fs::canonical(dir).string();
  for (const std::string table : {"zachet.csv", "zachet.xlsx"}) {
    const std::string passing = folder + "/" + table + ".new";
    const std::size_t put = at("rename " + passing + " " + folder + "/" + table);
    ASSERT_LT(put, answered) << table << "\n" << all(t);
    EXPECT_LT(at("write " + passing), at("fsync " + passing)) << table << "\n" << all(t);
    EXPECT_LT(last("fsync " + passing), put) << table << "\n" << all(t);
    const std::size_t folder_synced = [&] {
      for (std::size_t i = put + 1; i < t.size(); ++i)
        if (t[i] == "fsync " + folder) return i;
      return t.size();
    }();
    EXPECT_LT(folder_synced, answered) << table << "\n" << all(t);
  }
  EXPECT_FALSE(fs::exists(dir / "zachet.csv.new"));
  EXPECT_FALSE(fs::exists(dir / "zachet.xlsx.new"));
  fs::remove_all(dir);
}

TEST(ClassLogOnDisk, AStepOfAResultThatFailsLeavesBothFilesAsTheyWere) {
  // Result 2 fails at one of its steps; result 3 comes after it. The files
  // are then what results 1 and 3 alone leave.
  const ClassFiles expected = reference_class({1, 3});
  struct Case {
    const char* env;  // the shim's rule
    const char* file;  // the file the failure names
    std::vector<std::string> cut;  // the files the result had written to, cut back
  } cases[] = {
      {"MODELTEST_SHIM_FAIL=write ./zachet.journal 2", "zachet.journal", {"./zachet.journal"}},
      {"MODELTEST_SHIM_PART=write ./zachet.journal 2", "zachet.journal", {"./zachet.journal"}},
      {"MODELTEST_SHIM_FAIL=fsync ./zachet.journal 2", "zachet.journal", {"./zachet.journal"}},
      {"MODELTEST_SHIM_FAIL=write ./zachet 2", "zachet", {"./zachet.journal", "./zachet"}},
      {"MODELTEST_SHIM_PART=write ./zachet 2", "zachet", {"./zachet.journal", "./zachet"}},
      // The first synchronises the new log at the start.
      {"MODELTEST_SHIM_FAIL=fsync ./zachet 3", "zachet", {"./zachet.journal", "./zachet"}},
  };
  for (const Case& c : cases) {
    const fs::path dir = fresh_directory("class-failing");
    ChildResult r;
    const std::vector<std::string> t = traced_class(dir, "new", {1, 2, 3}, r, {c.env});
    EXPECT_TRUE(r.exited && r.status == 1) << c.env << ": " << describe(r);
    EXPECT_EQ(answers(r), (std::vector<std::string>{"new", std::string("failed: ") + c.file + ": " + std::strerror(EIO),
                                                    "new"}))
        << c.env << ": " << r.output << all(t);
    EXPECT_EQ(read_file(dir / "zachet"), expected.log) << c.env << all(t);
    EXPECT_EQ(read_file(dir / "zachet.journal"), expected.journal) << c.env << all(t);
    // Each file cut back is on the disk so before the failure is answered:
    // a crash after the answer must not bring the cut bytes back.
    const auto from = [&](std::size_t at, const std::string& prefix) {
      return static_cast<std::size_t>(
          std::find_if(t.begin() + static_cast<std::ptrdiff_t>(std::min(at, t.size())), t.end(),
                       [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
          t.begin());
    };
    const std::size_t failed = from(0, "injected-");
    const std::size_t answered = from(failed, "fopen ack-2.mark");
    ASSERT_LT(answered, t.size()) << c.env << all(t);
    for (const std::string& file : c.cut) {
      const std::size_t cut = from(failed, "ftruncate " + file + " ");
      EXPECT_LT(cut, answered) << c.env << ": " << file << " not cut back\n" << all(t);
      const auto synced = std::find(t.begin() + static_cast<std::ptrdiff_t>(std::min(cut, t.size())), t.end(),
                                    "fsync " + file);
      EXPECT_LT(synced - t.begin(), static_cast<std::ptrdiff_t>(answered))
          << c.env << ": " << file << "'s cut not synchronised\n" << all(t);
    }
    // The page sends result 2 again: a resume takes the files as they are,
    // and it is written now, once.
    r = run_class(dir, "resume", {2, 1});
    EXPECT_TRUE(r.exited && r.status == 0) << c.env << ": " << describe(r);
    EXPECT_EQ(answers(r), (std::vector<std::string>{"new", "repeated"})) << c.env;
    EXPECT_EQ(read_file(dir / "zachet").size(), 3 * 37u) << c.env;
    fs::remove_all(dir);
  }
}

TEST(ClassLogOnDisk, AKillAtAnyCallOfAResultAndAResumeLeaveEveryResultOnce) {
  const ClassFiles both = reference_class({1, 2});
  // How many calls a whole run makes, and where result 2 begins.
  const fs::path probe = fresh_directory("class-kill-probe");
  ChildResult r;
  const std::vector<std::string> t = traced_class(probe, "new", {1, 2}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  const std::size_t second =
      static_cast<std::size_t>(std::find(t.begin(), t.end(), "fopen ack-1.mark") - t.begin());
  ASSERT_LT(second, t.size()) << all(t);
  fs::remove_all(probe);

  int killed = 0;
  for (std::size_t call = second + 2; call <= t.size(); ++call) {
    const fs::path dir = fresh_directory("class-kill");
    r = run_class(dir, "new", {1, 2}, {"MODELTEST_SHIM_KILL=" + std::to_string(call)});
    ASSERT_FALSE(r.exited) << "call " << call << ": " << describe(r);
    ++killed;
    const std::vector<std::string> before = answers(r);
    ASSERT_GE(before.size(), 1u) << call;
    // Both pages send again what they hold, result 1 first.
    r = run_class(dir, "resume", {1, 2});
    ASSERT_TRUE(r.exited && r.status == 0) << "call " << call << ": " << describe(r);
    EXPECT_EQ(answers(r)[0], "repeated") << call;
    if (before.size() == 2) {
      EXPECT_EQ(answers(r)[1], "repeated") << call;
    }
    EXPECT_EQ(read_file(dir / "zachet"), both.log) << "call " << call << " of\n" << all(t);
    EXPECT_EQ(read_file(dir / "zachet.journal"), both.journal) << "call " << call << " of\n" << all(t);
    fs::remove_all(dir);
  }
  EXPECT_GE(killed, 5);
}

// Results sent at once while the first is written: the others go as one
// batch, their journal lines in one write and flush, then their records in
// one, and only then are they answered. A kill at any call of the batch,
// and a resume to which the pages send everything again, leave every
// result once and every answered one answered "repeated".
TEST(ClassLogOnDisk, ResultsSentTogetherAreOneBatchAndAKillAtAnyOfItsCallsLosesNoAnswer) {
  const std::vector<int> ks{1, 2, 3, 4, 5, 6};
  const fs::path probe = fresh_directory("class-batch-probe");
  ChildResult r;
  const std::vector<std::string> t = traced_class(probe, "together", ks, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  ASSERT_EQ(answers(r), std::vector<std::string>(ks.size(), "new")) << r.output;
  const auto first_of = [&](const std::string& prefix) {
    return static_cast<std::size_t>(
        std::find_if(t.begin(), t.end(), [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }) - t.begin());
  };
  const std::size_t first_line = first_of("write ./zachet.journal");
  ASSERT_LT(first_line, t.size()) << all(t);
  std::vector<std::string> seen;
  for (std::size_t i = first_line; i < t.size(); ++i) {
    std::string l = t[i];
    if (l.rfind("write ./zachet.journal ", 0) == 0) l = "write ./zachet.journal";
    if (l.rfind("fopen ack-", 0) == 0) l = "fopen ack";
    if (l.rfind("write", 0) == 0 || l.rfind("fsync", 0) == 0 || l.rfind("fopen", 0) == 0) seen.push_back(l);
  }
  std::vector<std::string> expected{"write ./zachet.journal", "fsync ./zachet.journal", "write ./zachet 37",
                                    "fsync ./zachet",         "fopen ack",              "write ./zachet.journal",
                                    "fsync ./zachet.journal", "write ./zachet " + std::to_string(37 * 5),
                                    "fsync ./zachet"};
  expected.insert(expected.end(), ks.size() - 1, "fopen ack");
  // The first's answer may come before or after the batch's calls.
  std::vector<std::string> batch_seen = seen;
  const auto first_ack = std::find(batch_seen.begin() + 4, batch_seen.end(), "fopen ack");
  ASSERT_NE(first_ack, batch_seen.end()) << all(t);
  batch_seen.erase(first_ack);
  expected.erase(expected.begin() + 4);
  EXPECT_EQ(batch_seen, expected) << all(t);
  fs::remove_all(probe);

  int killed = 0;
  for (std::size_t call = first_line + 1; call <= t.size(); ++call) {
    const fs::path dir = fresh_directory("class-batch-kill");
    r = run_class(dir, "together", ks, {"MODELTEST_SHIM_KILL=" + std::to_string(call)});
    ASSERT_FALSE(r.exited) << "call " << call << ": " << describe(r);
    ++killed;
    std::vector<bool> answered(ks.size());
    for (std::size_t k = 0; k < ks.size(); ++k) answered[k] = fs::exists(dir / ("ack-" + std::to_string(k + 1) + ".mark"));
    r = run_class(dir, "resume", ks);
    ASSERT_TRUE(r.exited && r.status == 0) << "call " << call << ": " << describe(r);
    const std::vector<std::string> again = answers(r);
    ASSERT_EQ(again.size(), ks.size()) << r.output;
    for (std::size_t k = 0; k < ks.size(); ++k)
      if (answered[k]) {
        EXPECT_EQ(again[k], "repeated") << "call " << call << ", result " << k + 1;
      }
    // Each result once, and the files as a resume accepts them.
    const std::vector<std::string> journal = lines_of(read_file(dir / "zachet.journal"));
    EXPECT_EQ(journal.size(), ks.size()) << "call " << call;
    for (const int k : ks) {
      char id[40];
      std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", k);
      EXPECT_EQ(std::count_if(journal.begin(), journal.end(),
                              [&](const std::string& l) { return l.find(std::string(" ") + id + " ") != std::string::npos; }),
                1)
          << "call " << call << ", result " << k;
    }
    EXPECT_EQ(read_file(dir / "zachet").size(), ks.size() * 37) << "call " << call;
    r = run_class(dir, "resume", {});
    EXPECT_TRUE(r.exited && r.status == 0 && r.output.find(" with 6") != std::string::npos)
        << "call " << call << ": " << describe(r);
    fs::remove_all(dir);
  }
  EXPECT_GE(killed, 10);
}

TEST(ClassLogOnDisk, AKillAtAnyCallOfAResumeThatPutsFilesRightLeavesThemForTheNext) {
  // A class whose last record is cut short, whose journal ends in a part
  // of a line and whose identity is missing: the resume has each of its
  // repairs to make.
  const ClassFiles three = reference_class({1, 2, 3});
  const ClassFiles four = reference_class({1, 2, 3, 4});
  const auto prepare = [&](const fs::path& dir) {
    write_file(dir / "zachet", three.log.substr(0, 74 + 20));
    write_file(dir / "zachet.journal", three.journal + result_line(4).substr(0, 30));
  };
  const fs::path probe = fresh_directory("class-resume-probe");
  prepare(probe);
  ChildResult r;
  const std::vector<std::string> t = traced_class(probe, "resume", {}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  ASSERT_EQ(read_file(probe / "zachet"), three.log);
  ASSERT_EQ(read_file(probe / "zachet.journal"), three.journal);
  fs::remove_all(probe);
  EXPECT_NE(std::find(t.begin(), t.end(), "write ./zachet.run 23"), t.end()) << all(t);

  for (std::size_t call = 1; call <= t.size(); ++call) {
    const fs::path dir = fresh_directory("class-resume-kill");
    prepare(dir);
    r = run_class(dir, "resume", {}, {"MODELTEST_SHIM_KILL=" + std::to_string(call)});
    ASSERT_FALSE(r.exited) << "call " << call << ": " << describe(r);
    r = run_class(dir, "resume", {3, 4});
    ASSERT_TRUE(r.exited && r.status == 0) << "call " << call << ": " << describe(r);
    EXPECT_EQ(answers(r), (std::vector<std::string>{"repeated", "new"})) << call;
    EXPECT_EQ(read_file(dir / "zachet"), four.log) << "call " << call << " of\n" << all(t);
    EXPECT_EQ(read_file(dir / "zachet.run").size(), 23u) << call;
    fs::remove_all(dir);
  }
}

TEST(ClassLogOnDisk, AKillAtAnyCallOfANewStartLosesNothingOfTheClassBefore) {
  const fs::path probe = fresh_directory("class-start-probe");
  ChildResult r = run_class(probe, "new", {1, 2});
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  const std::string old_log = read_file(probe / "zachet");
  const std::string old_journal = read_file(probe / "zachet.journal");
  const std::string old_run = read_file(probe / "zachet.run");
  const std::vector<std::string> t = traced_class(probe, "new", {}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  fs::remove_all(probe);

  for (std::size_t call = 1; call <= t.size(); ++call) {
    const fs::path dir = fresh_directory("class-start-kill");
    write_file(dir / "zachet", old_log);
    write_file(dir / "zachet.journal", old_journal);
    write_file(dir / "zachet.run", old_run);
    r = run_class(dir, "new", {}, {"MODELTEST_SHIM_KILL=" + std::to_string(call)});
    ASSERT_FALSE(r.exited) << "call " << call << ": " << describe(r);
    // The class is in zachet still, or kept whole with its journal and
    // identity.
    bool found = read_file(dir / "zachet") == old_log && read_file(dir / "zachet.journal") == old_journal;
    for (const fs::path& kept : files_in(dir / "zachet-runs")) {
      const std::string name = kept.filename().string();
      if (name[0] == '.' || kept.has_extension()) continue;
      EXPECT_EQ(read_file(kept), old_log) << call;
      EXPECT_EQ(read_file(kept.string() + ".journal"), old_journal) << call;
      EXPECT_EQ(read_file(kept.string() + ".run"), old_run) << call;
      found = true;
    }
    EXPECT_TRUE(found) << "call " << call << " of\n" << all(t);
    fs::remove_all(dir);
  }
}

// A new start over an ended class: each companion that holds anything (its
// identity, journal, end) is emptied and that is on the disk before the log
// is emptied, and the log's emptying before the first byte of the new run.
// A crash in between then never leaves the old journal beside a new log.
TEST(ClassLogOnDisk, ANewStartEmptiesEachCompanionOnTheDiskBeforeTheLog) {
  const fs::path dir = fresh_directory("class-start-emptied");
  ChildResult r = run_class(dir, "end", {1, 2});
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  const std::vector<std::string> t = traced_class(dir, "new", {}, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  const auto at = [&](std::size_t from, const std::string& line) {
    return static_cast<std::size_t>(std::find(t.begin() + static_cast<std::ptrdiff_t>(std::min(from, t.size())),
                                              t.end(), line) -
                                    t.begin());
  };
  const std::size_t log_emptied = at(0, "ftruncate ./zachet 0");
  ASSERT_LT(log_emptied, t.size()) << all(t);
  for (const std::string companion : {"./zachet.run", "./zachet.journal", "./zachet.ended"}) {
    const std::size_t emptied = at(0, "ftruncate " + companion + " 0");
    EXPECT_LT(emptied, log_emptied) << companion << "\n" << all(t);
    EXPECT_LT(at(emptied, "fsync " + companion), log_emptied) << companion << " emptied, not on the disk\n" << all(t);
  }
  const std::size_t first_write = static_cast<std::size_t>(
      std::find_if(t.begin() + static_cast<std::ptrdiff_t>(log_emptied), t.end(),
                   [](const std::string& l) { return l.rfind("write ", 0) == 0; }) -
      t.begin());
  ASSERT_LT(first_write, t.size()) << all(t);
  EXPECT_LT(at(log_emptied, "fsync ./zachet"), first_write) << all(t);
  EXPECT_EQ(read_file(dir / "zachet.journal"), "");
  EXPECT_EQ(read_file(dir / "zachet.ended"), "");
  fs::remove_all(dir);
}

std::string shell_quoted(const fs::path& p) { return "'" + p.string() + "'"; }

TEST(ClassLogOnDisk, AStartOnAFullDiskLeavesNoHalfWrittenCopy) {
  const fs::path dir = fresh_directory("class-full");
  ChildResult r = run_class(dir, "new", {1, 2, 3});
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  write_file(dir / "none.txt", "");
  // A tmpfs of five pages: the three files of the class, one page of
  // filler, and one page left, for the copy of the identity; the journal's
  // copy then finds no room.
  const int page = static_cast<int>(::sysconf(_SC_PAGESIZE));
  const fs::path work = dir / "work";
  fs::create_directories(work);
  const std::string mount = "mount -t tmpfs -o size=" + std::to_string(5 * page) + " tmpfs " + shell_quoted(work);
  const ChildResult probe = run_child(dir, {"unshare", "-m", "sh", "-c", mount});
  if (!probe.exited || probe.status != 0)
    GTEST_SKIP() << "a full disk needs a tmpfs mounted in a mount namespace (unshare -m), which this system "
                    "refuses: "
                 << describe(probe);
  const std::string script =
      mount + " && cp zachet zachet.journal zachet.run work/ && head -c " + std::to_string(page) +
      " /dev/zero > work/filler && cd work && " + shell_quoted(class_log_driver) +
      " new ../none.txt; status=$?; rm filler; mkdir -p ../left && cp -a . ../left/; exit $status";
  r = run_child(dir, {"unshare", "-m", "sh", "-c", script});
  EXPECT_TRUE(r.exited && r.status == 2) << describe(r);
  EXPECT_NE(r.output.find(std::string(": ") + std::strerror(ENOSPC)), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("cannot open: zachet-runs/zachet-"), std::string::npos) << r.output;
  const fs::path left = dir / "left";
  EXPECT_EQ(read_file(left / "zachet"), read_file(dir / "zachet"));
  EXPECT_EQ(read_file(left / "zachet.journal"), read_file(dir / "zachet.journal"));
  EXPECT_EQ(read_file(left / "zachet.run"), read_file(dir / "zachet.run"));
  // Nothing of a copy under its passing name, and no copy of the log,
  // which would mark the run as kept.
  for (const fs::path& f : files_in(left / "zachet-runs")) {
    EXPECT_NE(f.filename().string()[0], '.') << f;
    EXPECT_TRUE(f.has_extension()) << f;
  }
  fs::remove_all(dir);
}

}  // namespace
