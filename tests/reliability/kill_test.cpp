// The program killed at any moment (SIGKILL: a power cut, a killed window)
// never loses a finished student's record and never leaves a partial one:
// after the kill `zachet` holds exactly the records of the turns that got
// past writing theirs, each whole, and nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "reliability/child_process.hpp"

namespace {

using namespace reliability;

constexpr std::size_t record_size = 37;

// Three students with the marks 5 (the reward scene and its space bar), 3
// and 2, then the roster.
struct ThreeTurns {
  std::vector<Student> students{student_with("ИВАНОВ", 16), student_with("ПЕТРОВА", 10),
                                student_with("LEE", 4)};
  std::vector<std::string> steps;
  std::vector<std::size_t> teacher_keys;  // index of each turn's "Ю" step
  ThreeTurns() {
    for (std::size_t k = 0; k < students.size(); ++k) {
      std::size_t at = 0;
      add_turn(steps, students[k], k + 1 < students.size(), at);
      teacher_keys.push_back(at);
    }
    steps.push_back("type Щ");
  }
  std::string records(std::size_t n) const {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s += students[k].record;
    return s;
  }
};

// A step is used when the program next waits for a key with none waiting.
// The record of a turn is written before the wait for the teacher's "Ю", so
// a kill put in front of step p comes after every record whose "Ю" step is
// at p or before.
std::size_t records_written_before(const ThreeTurns& run, std::size_t p) {
  std::size_t n = 0;
  for (const std::size_t at : run.teacher_keys) n += at <= p;
  return n;
}

TEST(KillAtAnyMoment, EveryStepOfThreeTurnsAndTheRoster) {
  const ThreeTurns run;
  const fs::path dir = fresh_directory("kill");
  int kills = 0;
  for (std::size_t p = 0; p <= run.steps.size(); ++p) {
    std::vector<std::string> steps = run.steps;
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(p), "kill");
    fs::remove(dir / "zachet");
    const ChildResult r = run_driver(dir, join_lines(steps));
    const std::size_t n = records_written_before(run, p);
    SCOPED_TRACE("kill before step " + std::to_string(p) + " of " + std::to_string(run.steps.size()) + " (" +
                 (p < run.steps.size() ? run.steps[p] : std::string("after the end")) + "), " +
                 std::to_string(n) + " records expected");
    if (p == run.steps.size()) {
      // The program ends on the roster's exit key before the kill is reached.
      EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
    } else {
      ASSERT_FALSE(r.exited) << describe(r);
      EXPECT_EQ(r.signal, SIGKILL) << describe(r);
      ++kills;
    }
    // The log is created at start-up, before the first key is asked for.
    ASSERT_TRUE(fs::exists(dir / "zachet"));
    EXPECT_EQ(read_file(dir / "zachet"), run.records(n));
  }
  // Every key press of every turn is a moment of its own.
  EXPECT_GE(kills, 150);
  std::printf("killed at %d moments\n", kills);
  fs::remove_all(dir);
}

// Just after each record was written: the moment the program waits for the
// teacher's "Ю", when the whole turn's work is in the file and nothing else.
TEST(KillAtAnyMoment, RightAfterEachRecordTheLogEndsWithThatRecord) {
  const ThreeTurns run;
  const fs::path dir = fresh_directory("kill-after-record");
  for (std::size_t k = 0; k < run.teacher_keys.size(); ++k) {
    SCOPED_TRACE("turn " + std::to_string(k + 1));
    std::vector<std::string> steps = run.steps;
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(run.teacher_keys[k]), "kill");
    fs::remove(dir / "zachet");
    const ChildResult r = run_driver(dir, join_lines(steps));
    EXPECT_EQ(r.signal, SIGKILL) << describe(r);
    const std::string log = read_file(dir / "zachet");
    EXPECT_EQ(log.size(), (k + 1) * record_size);
    EXPECT_EQ(log, run.records(k + 1));
  }
  fs::remove_all(dir);
}

// Kills at moments of real time, spread over a whole run of twelve
// students: wherever they land, the log is whole records of the run, in
// order, and nothing after them.
TEST(KillAtAnyMoment, KillsAtMomentsOfRealTime) {
  std::vector<Student> students;
  std::vector<std::string> steps;
  const char* names[] = {"АННА", "БОРИС", "ВЕРА", "ГЛЕБ", "ДАША", "ЕГОР", "ЖАННА", "ЗОЯ", "ИГОРЬ", "КИРА", "ЛЕВ", "МИЛА"};
  for (int k = 0; k < 12; ++k) {
    students.push_back(student_with(names[k], (k * 5) % 17));
    std::size_t at = 0;
    add_turn(steps, students.back(), k < 11, at);
  }
  steps.push_back("type Щ");
  const std::string script = join_lines(steps);
  std::string all;
  for (const Student& s : students) all += s.record;

  const fs::path dir = fresh_directory("kill-timed");
  const auto t0 = std::chrono::steady_clock::now();
  const ChildResult whole = run_driver(dir, script);
  const auto whole_run = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(whole.exited && whole.status == 0) << describe(whole);
  ASSERT_EQ(read_file(dir / "zachet"), all);

  constexpr int kills = 24;
  std::mt19937 random(20240607);
  std::vector<int> records_seen;
  for (int i = 0; i < kills; ++i) {
    fs::remove(dir / "zachet");
    // The i-th of `kills` equal slices of a little more than the run (the
    // last ones may come when it has ended), at a random point in it.
    const auto slice = whole_run * 5 / 4 / kills;
    const auto at = slice * i + slice * static_cast<int>(random() % 1000) / 1000;
    const Child c = start_child(dir, {driver_path, "script.txt"});
    std::this_thread::sleep_for(at);
    ::kill(c.pid, SIGKILL);
    const ChildResult r = finish_child(c);
    SCOPED_TRACE("kill after " + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(at).count()) +
                 " us: " + describe(r));
    EXPECT_TRUE(!r.exited || r.status == 0);
    // Killed before start-up opened it, the log may not exist yet.
    const std::string log = fs::exists(dir / "zachet") ? read_file(dir / "zachet") : std::string();
    EXPECT_EQ(log.size() % record_size, 0u);
    EXPECT_EQ(log, all.substr(0, log.size()));
    records_seen.push_back(static_cast<int>(log.size() / record_size));
  }
  std::printf("whole run %lld us; records found after each real-time kill:",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::microseconds>(whole_run).count()));
  for (const int n : records_seen) std::printf(" %d", n);
  std::printf("\n");
  fs::remove_all(dir);
}

}  // namespace
