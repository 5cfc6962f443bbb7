// How the results log reaches the disk, seen from outside the program: the
// script driver runs with a preloaded library (syscall_shim.cpp) that
// traces its calls on the log and its folders, makes one of them fail with
// EIO, holds the program at one of them, or kills it just before one.
//
// - each record is written once and synchronised once before the program
//   asks for the next key; the new log's folder is synchronised before the
//   first record, and the kept copy reaches the disk before the log is
//   emptied;
// - an fsync or close that fails stops the program with status 1;
// - a second copy in the same folder stops and the first one's log stays
//   right;
// - a restart keeps the previous run; a kill at any call of the start
//   loses no old record.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "reliability/child_process.hpp"

namespace {

using namespace reliability;

const std::string shim_path = MODELTEST_SHIM_PATH;

// A run of `n` students, "shot after-K" put where the program waits for
// the teacher's key after student K's record, and the log they leave.
struct StudentsRun {
  std::vector<Student> students;
  std::string script;
  std::string log;
};

StudentsRun students_run(int n, const std::string& prefix = "УЧЕНИК") {
  StudentsRun run;
  std::vector<std::string> steps;
  for (int k = 0; k < n; ++k) {
    run.students.push_back(student_with(prefix + std::to_string(k + 1), (k * 7) % 17));
    std::size_t teacher_key = 0;
    add_turn(steps, run.students.back(), k + 1 < n, teacher_key);
    steps.insert(steps.begin() + static_cast<std::ptrdiff_t>(teacher_key), "shot after-" + std::to_string(k + 1));
    run.log += run.students.back().record;
  }
  steps.push_back("type Щ");
  run.script = join_lines(steps);
  return run;
}

// The driver on `script` in `dir`, with the shim and these settings of it.
ChildResult run_traced(const fs::path& dir, const std::string& script, std::vector<std::string> shim_env) {
  write_file(dir / "script.txt", script);
  fs::create_directories(dir / "shots");
  shim_env.push_back("LD_PRELOAD=" + shim_path);
  // In the sanitized build the driver brings its own runtime, which then
  // is not the first library loaded.
  shim_env.push_back("ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0");
  return finish_child(start_child(dir, {driver_path, "script.txt", "--shots", "shots"}, shim_env));
}

struct Trace {
  std::vector<std::string> lines;
  // The index of the first line at or after `from` that starts with
  // `prefix`; lines.size() when there is none.
  std::size_t find(const std::string& prefix, std::size_t from = 0) const {
    for (std::size_t i = from; i < lines.size(); ++i)
      if (lines[i].rfind(prefix, 0) == 0) return i;
    return lines.size();
  }
  bool has(const std::string& prefix) const { return find(prefix) < lines.size(); }
  std::string all() const {
    std::string s;
    for (const std::string& l : lines) s += "  " + l + "\n";
    return s;
  }
};

Trace traced_run(const fs::path& dir, const std::string& script, ChildResult& result,
                 std::vector<std::string> more_env = {}) {
  fs::remove(dir / "trace.txt");
  more_env.push_back("MODELTEST_SHIM_TRACE=" + (dir / "trace.txt").string());
  result = run_traced(dir, script, more_env);
  return {lines_of(read_file(dir / "trace.txt"))};
}

std::vector<fs::path> kept_runs(const fs::path& dir) {
  std::vector<fs::path> runs;
  if (!fs::exists(dir / "zachet-runs")) return runs;
  for (const auto& e : fs::directory_iterator(dir / "zachet-runs")) runs.push_back(e.path());
  std::sort(runs.begin(), runs.end());
  return runs;
}

TEST(Durability, OneFsyncPerRecordBeforeTheNextKeyAndTheNewLogsFolderSynchronised) {
  const fs::path dir = fresh_directory("durable");
  const StudentsRun run = students_run(3);
  ChildResult r;
  const Trace t = traced_run(dir, run.script, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  ASSERT_EQ(read_file(dir / "zachet"), run.log);
  ASSERT_TRUE(t.has("open zachet")) << "the shim saw nothing of the log:\n" << t.all();

  // The start: the log created, then its folder synchronised, before the
  // first record.
  const std::size_t created = t.find("open zachet");
  const std::size_t folder_synced = t.find("fsync .", created);
  const std::size_t first_write = t.find("write zachet");
  EXPECT_LT(folder_synced, first_write) << t.all();
  EXPECT_LT(t.find("flock zachet"), folder_synced) << t.all();

  // From the first record on, the record writes, their fsyncs and the
  // shots (taken while the program waits for the teacher's key) come
  // exactly in this order.
  std::vector<std::string> seen;
  for (std::size_t i = first_write; i < t.lines.size(); ++i) {
    const std::string& l = t.lines[i];
    if (l.rfind("write zachet", 0) == 0 || l == "fsync zachet" || l.rfind("fopen", 0) == 0) seen.push_back(l);
  }
  std::vector<std::string> expected;
  for (std::size_t k = 1; k <= run.students.size(); ++k) {
    expected.push_back("write zachet 37");
    expected.push_back("fsync zachet");
    expected.push_back("fopen shots/after-" + std::to_string(k) + ".png");
  }
  EXPECT_EQ(seen, expected) << t.all();
  fs::remove_all(dir);
}

TEST(Durability, TheKeptCopyReachesTheDiskBeforeTheLogIsEmptied) {
  const fs::path dir = fresh_directory("durable-kept");
  const std::string earlier = students_run(2, "РАНЬШЕ").log;
  write_file(dir / "zachet", earlier);
  ChildResult r;
  const Trace t = traced_run(dir, students_run(1).script, r);
  ASSERT_TRUE(r.exited && r.status == 0) << describe(r);
  const std::vector<fs::path> runs = kept_runs(dir);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(read_file(runs[0]), earlier);
  const std::string kept = "zachet-runs/" + runs[0].filename().string();

  // The new folder's entry, the copy's data, its name and the folder's
  // entries, each on the disk before the next step; the emptying after
  // all of them, and synchronised itself, with the folder, before the
  // first record.
  const std::size_t made = t.find("mkdir zachet-runs");
  const std::size_t made_synced = t.find("fsync .", made);
  const std::size_t copy_written = t.find("write zachet-runs/.zachet-being-kept", made_synced);
  const std::size_t copy_synced = t.find("fsync zachet-runs/.zachet-being-kept", copy_written);
  const std::size_t named = t.find("rename zachet-runs/.zachet-being-kept " + kept, copy_synced);
  const std::size_t names_synced = t.find("fsync zachet-runs", named);
  const std::size_t emptied = t.find("ftruncate zachet 0", names_synced);
  const std::size_t empty_synced = t.find("fsync zachet", emptied);
  const std::size_t folder_synced = t.find("fsync .", empty_synced);
  const std::size_t first_write = t.find("write zachet 37");
  EXPECT_LT(made, t.lines.size()) << t.all();
  for (const std::size_t step : {made_synced, copy_written, copy_synced, named, names_synced, emptied, empty_synced})
    EXPECT_LT(step, first_write) << t.all();
  EXPECT_LT(folder_synced, first_write) << t.all();
  // The log is emptied once only, after the copy.
  EXPECT_EQ(t.find("ftruncate zachet"), emptied) << t.all();
  fs::remove_all(dir);
}

std::string message_for(const std::string& file, int error) {
  return "modeltest: " + file + ": " + std::strerror(error) + "\n";
}

TEST(Durability, AFailingFsyncOrCloseStopsTheProgram) {
  struct Case {
    const char* rule;       // the call that fails with EIO
    bool earlier_run;       // whether zachet holds an earlier run at the start
    const char* file;       // the file the message names
    bool log_left_as_it_was;
  };
  const Case cases[] = {
      {"fsync zachet 1", false, "zachet", false},                  // the new log at the start
      {"fsync . 1", false, "zachet", false},                       // its folder entry
      {"fsync zachet 2", false, "zachet", false},                  // the first record
      {"fsync zachet 3", false, "zachet", false},                  // the second record
      {"close zachet 1", false, "zachet", false},                  // the end of the run
      {"fsync zachet-runs/.zachet-being-kept 1", true, "", true},  // the kept copy's data
      {"fsync zachet-runs 1", true, "", true},                     // the kept copy's name
  };
  const StudentsRun run = students_run(2);
  const std::string earlier = students_run(1, "РАНЬШЕ").log;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    const fs::path dir = fresh_directory("eio");
    if (c.earlier_run) write_file(dir / "zachet", earlier);
    ChildResult r;
    const Trace t = traced_run(dir, run.script, r, {std::string("MODELTEST_SHIM_FAIL=") + c.rule});
    EXPECT_TRUE(t.has("injected-EIO")) << "the failing call never came:\n" << t.all();
    EXPECT_TRUE(r.exited) << describe(r);
    EXPECT_EQ(r.status, 1) << describe(r);
    if (c.file[0] != '\0') {
      EXPECT_EQ(r.output, message_for(c.file, EIO));
    } else {
      // The kept copy's name, which has the time in it.
      EXPECT_EQ(r.output.rfind("modeltest: zachet-runs/zachet-", 0), 0u) << r.output;
      EXPECT_NE(r.output.find(std::string(": ") + std::strerror(EIO) + "\n"), std::string::npos) << r.output;
    }
    // A run that cannot keep the earlier one leaves it where it was.
    if (c.log_left_as_it_was) {
      EXPECT_EQ(read_file(dir / "zachet"), earlier);
    }
    // After a record whose fsync failed the program did not go on to the
    // next student.
    if (std::string(c.rule) == "fsync zachet 2") {
      EXPECT_EQ(std::count(t.lines.begin(), t.lines.end(), "write zachet 37"), 1) << t.all();
    }
    fs::remove_all(dir);
  }
}

// A disk that fills up part way through the first record: the part written
// is cut off again and the cut is on the disk before the program stops, so
// that no half record comes back after a crash.
TEST(Durability, ARecordCutShortIsCutBackOnTheDiskBeforeTheProgramStops) {
  const fs::path dir = fresh_directory("part-record");
  ChildResult r;
  const Trace t = traced_run(dir, students_run(2).script, r, {"MODELTEST_SHIM_PART=write zachet 1"});
  ASSERT_TRUE(t.has("injected-part")) << t.all();
  EXPECT_TRUE(r.exited && r.status == 1) << describe(r);
  EXPECT_EQ(r.output, message_for("zachet", EIO));
  EXPECT_EQ(read_file(dir / "zachet"), "");
  const std::size_t cut = t.find("ftruncate zachet 0", t.find("injected-part"));
  ASSERT_LT(cut, t.lines.size()) << t.all();
  const auto synced = std::find(t.lines.begin() + static_cast<std::ptrdiff_t>(cut), t.lines.end(), "fsync zachet");
  EXPECT_NE(synced, t.lines.end()) << "the cut was not synchronised\n" << t.all();
  fs::remove_all(dir);
}

// Opens the FIFO for writing once the held program has opened it for
// reading; false when the program ends first or 30 s pass.
int writer_when_held(const fs::path& fifo, const Child& held) {
  for (int tries = 0; tries < 3000; ++tries) {
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
    siginfo_t info{};
    // Ended already? (Left unreaped, for finish_child.)
    if (::waitid(P_PID, static_cast<id_t>(held.pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid != 0)
      return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(Durability, ASecondCopyStopsAndTheFirstOnesLogStaysRight) {
  const fs::path dir = fresh_directory("two-copies");
  const fs::path fifo = fresh_directory("two-copies-fifo") / "hold";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const StudentsRun first = students_run(3, "ПЕРВЫЙ");
  write_file(dir / "script.txt", first.script);
  // The first copy is held just after its first record reached the disk.
  const Child one = start_child(dir, {driver_path, "script.txt"},
                                {"LD_PRELOAD=" + shim_path, "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0",
                                 "MODELTEST_SHIM_HOLD=fsync zachet 2", "MODELTEST_SHIM_FIFO=" + fifo.string()});
  const int release = writer_when_held(fifo, one);
  ASSERT_GE(release, 0) << describe(finish_child(one));
  EXPECT_EQ(read_file(dir / "zachet"), first.students[0].record);

  // The second copy, in the same folder, while the first waits.
  const fs::path other = fresh_directory("two-copies-script");
  write_file(other / "script.txt", students_run(1, "ВТОРОЙ").script);
  const ChildResult two = run_child(dir, {driver_path, (other / "script.txt").string()});
  EXPECT_TRUE(two.exited) << describe(two);
  EXPECT_EQ(two.status, 1) << describe(two);
  EXPECT_EQ(two.output, "modeltest: zachet: в этой папке уже запущена другая копия теста\n");
  EXPECT_EQ(read_file(dir / "zachet"), first.students[0].record);
  EXPECT_TRUE(kept_runs(dir).empty());

  ASSERT_EQ(::write(release, "x", 1), 1);
  ::close(release);
  const ChildResult r = finish_child(one);
  EXPECT_TRUE(r.exited && r.status == 0) << describe(r);
  EXPECT_EQ(read_file(dir / "zachet"), first.log);
  fs::remove_all(dir);
  fs::remove_all(other);
  fs::remove_all(fifo.parent_path());
}

TEST(Durability, ARestartKeepsThePreviousRunByteForByte) {
  const fs::path dir = fresh_directory("restart");
  const StudentsRun first = students_run(3, "ПЕРВЫЙ"), second = students_run(2, "ВТОРОЙ");
  ASSERT_EQ(run_driver(dir, first.script).status, 0);
  ASSERT_EQ(run_driver(dir, second.script).status, 0);
  EXPECT_EQ(read_file(dir / "zachet"), second.log);
  const std::vector<fs::path> runs = kept_runs(dir);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(read_file(runs[0]), first.log);
  fs::remove_all(dir);
}

// Killed just before each call the start makes on the log and its folders:
// afterwards every old record is in zachet or in a kept copy, whole, and
// the next start keeps it.
TEST(Durability, AKillAtAnyCallOfTheStartLosesNoOldRecord) {
  const fs::path dir = fresh_directory("kill-start");
  const std::string earlier = students_run(4, "РАНЬШЕ").log;
  const StudentsRun run = students_run(1);
  write_file(dir / "zachet", earlier);
  ChildResult whole;
  const Trace t = traced_run(dir, run.script, whole);
  ASSERT_TRUE(whole.exited && whole.status == 0) << describe(whole);
  // The calls of the start: everything before the first record.
  const std::size_t start_calls = t.find("write zachet 37");
  ASSERT_LT(start_calls, t.lines.size()) << t.all();
  ASSERT_GE(start_calls, 15u) << t.all();

  for (std::size_t k = 1; k <= start_calls; ++k) {
    SCOPED_TRACE("killed before call " + std::to_string(k) + " (" + t.lines[k - 1] + ")");
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "zachet", earlier);
    const ChildResult r = run_traced(dir, run.script, {"MODELTEST_SHIM_KILL=" + std::to_string(k)});
    EXPECT_EQ(r.signal, SIGKILL) << describe(r);
    bool found = read_file(dir / "zachet") == earlier;
    for (const fs::path& kept : kept_runs(dir))
      if (kept.filename().string().rfind("zachet-", 0) == 0) found = found || read_file(kept) == earlier;
    EXPECT_TRUE(found) << "zachet holds " << read_file(dir / "zachet").size() << " bytes, kept copies: "
                       << kept_runs(dir).size();
    // The next start finds the earlier run and keeps it.
    ASSERT_EQ(run_driver(dir, run.script).status, 0);
    bool kept_now = false;
    for (const fs::path& kept : kept_runs(dir)) kept_now = kept_now || read_file(kept) == earlier;
    EXPECT_TRUE(kept_now);
  }
  fs::remove_all(dir);
}

}  // namespace
